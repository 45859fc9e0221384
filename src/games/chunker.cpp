#include "games/chunker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/files.h"

namespace ombrax {
namespace {

// A fixed table of 256 random 64-bit values for the rolling "gear" hash, made by splitmix64 from a
// fixed seed. It is part of the published format: a different table cuts files elsewhere, and the
// launcher would then find none of the chunks it has.
constexpr std::array<uint64_t, 256> make_gear() {
  std::array<uint64_t, 256> table{};
  uint64_t state = 0x4f4d425241584344ull;  // any fixed value
  for (uint64_t& v : table) {
    state += 0x9e3779b97f4a7c15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    v = z ^ (z >> 31);
  }
  return table;
}
constexpr std::array<uint64_t, 256> kGear = make_gear();

// The `bits` highest bits: they depend on the last 64 bytes that went through the hash.
constexpr uint64_t top_bits(unsigned bits) { return bits == 0 ? 0 : ~0ull << (64 - bits); }

}  // namespace

// An average of 128 KiB. In bench/bench_delta.sh (a 1 GiB file changed at four places, 13 MiB in
// all) an update fetched 15.07 MB: 14.78 MB of new chunks, about 1.1 MB more than the changed bytes,
// and a 0.25 MB index; casync with its 64 KiB average fetched 14.81 MB. Halving the average would
// roughly halve the first excess and double the index, and cost twice the requests; larger chunks
// compress better. Cuts between min and avg take a stricter mask than those after it ("normalised"
// chunking), which keeps most chunks near the average.
ChunkParams default_chunk_params() { return ChunkParams{32u << 10, 128u << 10, 512u << 10}; }

bool chunk_params_usable(const ChunkParams& p) {
  return p.min_size >= 1024 && p.min_size < p.avg_size && p.avg_size < p.max_size && p.max_size <= kMaxChunkBytes &&
         std::has_single_bit(p.avg_size);
}

size_t next_chunk_length(const unsigned char* data, size_t len, const ChunkParams& p, bool at_end) {
  if (len <= p.min_size) return at_end ? len : 0;
  const size_t n = std::min<size_t>(len, p.max_size);
  const size_t normal = std::min<size_t>(n, p.avg_size);
  const unsigned bits = static_cast<unsigned>(std::countr_zero(p.avg_size));
  const uint64_t strict = top_bits(bits + 2);
  const uint64_t loose = top_bits(bits - 2);
  uint64_t h = 0;
  size_t i = p.min_size;
  for (; i < normal; ++i) {
    h = (h << 1) + kGear[data[i]];
    if ((h & strict) == 0) return i + 1;
  }
  for (; i < n; ++i) {
    h = (h << 1) + kGear[data[i]];
    if ((h & loose) == 0) return i + 1;
  }
  if (n == p.max_size) return n;
  return at_end ? len : 0;
}

std::vector<uint32_t> chunk_lengths(std::string_view bytes, const ChunkParams& params) {
  std::vector<uint32_t> out;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t len = next_chunk_length(data + pos, bytes.size() - pos, params, true);
    out.push_back(static_cast<uint32_t>(len));
    pos += len;
  }
  return out;
}

Status chunk_file(const std::filesystem::path& file, const ChunkParams& params, const ChunkVisitor& visit) {
  Result<platform::File> in = platform::open_for_reading(file);
  if (!in) return Err{in.error()};
  // Several chunks per refill, so the few bytes moved to the front each time cost little.
  const size_t capacity = std::max<size_t>(8u << 20, 4 * static_cast<size_t>(params.max_size));
  std::vector<unsigned char> buf(capacity);
  size_t filled = 0;
  size_t start = 0;  // the next chunk's first byte in buf
  uint64_t offset = 0;
  bool at_end = false;
  for (;;) {
    while (!at_end && filled < capacity) {
      Result<size_t> got = in->read_some(buf.data() + filled, capacity - filled);
      if (!got) return Err{got.error()};
      if (*got == 0) at_end = true;
      filled += *got;
    }
    while (start < filled) {
      const size_t len = next_chunk_length(buf.data() + start, filled - start, params, at_end);
      if (len == 0) break;
      if (!visit(offset, buf.data() + start, len)) return ok_status();
      start += len;
      offset += len;
    }
    if (at_end && start == filled) return ok_status();
    std::memmove(buf.data(), buf.data() + start, filled - start);
    filled -= start;
    start = 0;
  }
}

}  // namespace ombrax
