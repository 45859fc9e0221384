/*
 * Turns a chunk index into its byte layout and back, and compares a decoded one with the manifest.
 * A served index is decompressed under a size bound, then a Reader walks the plain bytes once,
 * front to back, and the first field that fails ends the decoding with an error. Decoding tests an
 * index only against itself; agreement with the manifest is a separate check that callers run on
 * the result. The encoder and decoder must change together, since field order is fixed by the
 * order of their calls.
 */
#include "games/chunk_index.h"

#include <cstring>
#include <unordered_map>

#include "util/crypto.h"
#include "util/zstd.h"

namespace ombrax {
namespace {

constexpr std::string_view kMagic = "OMBRAXCI";
constexpr uint32_t kFormat = 1;

// Shifting rather than copying memory gives the same bytes on every host: 0x0102 is written as 02
// 01.
void put_u16(std::string& out, uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Reads the format front to back; every read fails once the bytes run out.
class Reader {
 public:
  // Keeps only a view: the bytes must outlive the reader and every view that bytes() hands out.
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool u16(uint16_t* v) { return uint(v, 2); }
  bool u32(uint32_t* v) { return uint(v, 4); }
  bool u64(uint64_t* v) { return uint(v, 8); }
  bool bytes(size_t n, std::string_view* out) {
    // pos_ never passes the size, so this subtraction cannot wrap, as pos_ + n could for a huge n.
    if (bytes_.size() - pos_ < n) return false;
    *out = bytes_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool digest(Digest* d) {
    std::string_view raw;
    if (!bytes(d->size(), &raw)) return false;
    std::memcpy(d->data(), raw.data(), d->size());
    return true;
  }
  size_t left() const { return bytes_.size() - pos_; }

 private:
  template <class T>
  bool uint(T* v, size_t n) {
    if (bytes_.size() - pos_ < n) return false;
    T out = 0;
    // Going through unsigned char keeps a byte of 0x80 or more from sign-extending over the higher
    // bytes; widening to T before the shift makes room for shifts up to 56.
    for (size_t i = 0; i < n; ++i) out |= static_cast<T>(static_cast<unsigned char>(bytes_[pos_ + i])) << (8 * i);
    pos_ += n;
    *v = out;
    return true;
  }
  std::string_view bytes_;
  size_t pos_ = 0;
};

constexpr const char* kCut = "the chunk index ends early";

}  // namespace

std::string digest_hex(const Digest& d) {
  return hex_lower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::optional<Digest> digest_from_hex(std::string_view hex) {
  if (!is_sha256_hex(hex)) return std::nullopt;
  // Relies on the check above: whatever is not 0-9 or a-f is taken for A-F. "a3" gives 10 << 4 | 3
  // = 0xa3.
  auto nibble = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
  };
  Digest d{};
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<unsigned char>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  return d;
}

std::string encode_chunk_index(const ChunkIndex& index) {
  std::string out(kMagic);
  put_u32(out, kFormat);
  put_u32(out, index.params.min_size);
  put_u32(out, index.params.avg_size);
  put_u32(out, index.params.max_size);
  put_u32(out, static_cast<uint32_t>(index.files.size()));
  for (const ChunkedFile& f : index.files) {
    put_u16(out, static_cast<uint16_t>(f.p.size()));
    out += f.p;
    put_u64(out, f.s);
    out.append(reinterpret_cast<const char*>(f.h.data()), f.h.size());
    put_u32(out, static_cast<uint32_t>(f.chunks.size()));
    // Offsets are not written, so the chunks must be in file order without gaps for the decoder to
    // recompute them.
    for (const ChunkRef& c : f.chunks) {
      put_u32(out, c.size);
      out.append(reinterpret_cast<const char*>(c.digest.data()), c.digest.size());
    }
  }
  return out;
}

Result<ChunkIndex> decode_chunk_index(std::string_view plain) {
  Reader r(plain);
  std::string_view magic;
  uint32_t format = 0;
  if (!r.bytes(kMagic.size(), &magic) || magic != kMagic) return Err{"not a chunk index"};
  if (!r.u32(&format) || format != kFormat) return Err{"unknown chunk index format"};
  ChunkIndex index;
  uint32_t count = 0;
  if (!r.u32(&index.params.min_size) || !r.u32(&index.params.avg_size) || !r.u32(&index.params.max_size) ||
      !r.u32(&count)) {
    return Err{kCut};
  }
  // Must precede the files: max_size bounds each chunk below.
  if (!chunk_params_usable(index.params)) return Err{"unusable chunk sizes in the chunk index"};
  // Each file takes at least 46 bytes: a count beyond what is left cannot be true, and is not
  // reserved for.
  if (count > r.left() / 46) return Err{kCut};
  index.files.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ChunkedFile f;
    uint16_t path_len = 0;
    std::string_view path;
    uint32_t chunks = 0;
    if (!r.u16(&path_len) || !r.bytes(path_len, &path) || !r.u64(&f.s) || !r.digest(&f.h) || !r.u32(&chunks)) {
      return Err{kCut};
    }
    // Copied because `path` points into the input, which read_chunk_index frees on return.
    f.p = std::string(path);
    // 36 is a 4-byte size plus a 32-byte digest. With 100 bytes left, a count of 3 fails (100 / 36
    // = 2) before memory is reserved for it.
    if (chunks > r.left() / 36) return Err{kCut};
    f.chunks.reserve(chunks);
    uint64_t offset = 0;
    for (uint32_t k = 0; k < chunks; ++k) {
      ChunkRef c;
      if (!r.u32(&c.size) || !r.digest(&c.digest)) return Err{kCut};
      if (c.size == 0 || c.size > index.params.max_size) return Err{"a chunk of impossible size: " + f.p};
      c.offset = offset;
      offset += c.size;
      f.chunks.push_back(c);
    }
    // Sizes 3000, 5000 and 200 get offsets 0, 3000 and 8000, and need f.s to be 8200. A 32-bit
    // count of 32-bit sizes cannot overflow the sum. An empty file passes with no chunks.
    if (offset != f.s) return Err{"the chunks do not add up to the file: " + f.p};
    index.files.push_back(std::move(f));
  }
  if (r.left() != 0) return Err{"bytes after the chunk index"};
  return index;
}

Result<ChunkIndex> read_chunk_index(std::string_view served) {
  Result<std::string> plain = zstd_decompress_bounded(served, kChunkIndexMaxPlainBytes);
  if (!plain) return Err{plain.error()};
  return decode_chunk_index(*plain);
}

Status check_chunk_index(const ChunkIndex& index, const Manifest& manifest) {
  // Keys and pointers refer into `manifest`, which must stay unchanged meanwhile. Entries left
  // over at the end are no error: the index may list fewer files than the manifest.
  std::unordered_map<std::string_view, const FileEntry*> by_path;
  by_path.reserve(manifest.files.size());
  for (const FileEntry& e : manifest.files) by_path.emplace(e.p, &e);
  for (const ChunkedFile& f : index.files) {
    auto it = by_path.find(f.p);
    if (it == by_path.end()) return Err{"the chunk index lists a file the manifest does not: " + f.p};
    const FileEntry& e = *it->second;
    std::optional<Digest> h = digest_from_hex(e.h);
    // `!h` is tested first because a manifest hash that is not valid hex leaves nothing to
    // dereference.
    if (e.s != f.s || !h || *h != f.h) return Err{"the chunk index disagrees with the manifest: " + f.p};
    by_path.erase(it);  // a path listed twice is then unknown the second time
  }
  return ok_status();
}

}  // namespace ombrax
