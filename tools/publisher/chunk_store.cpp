#include "chunk_store.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "games/chunk_index.h"
#include "games/chunker.h"
#include "util/crypto.h"
#include "util/zstd.h"
#include "verbs.h"

namespace fs = std::filesystem;

namespace ombrax::publish {
namespace {

// Every chunk is compressed fast first; one that shrinks noticeably (text, uncompressed audio and
// images) is compressed again hard, since it is compressed once and fetched by every player. Data
// that does not shrink (already compressed media, random bytes) costs only the fast pass.
constexpr int kFastLevel = 3;
constexpr int kHardLevel = 19;
constexpr double kWorthHard = 0.9;

struct Pending {
  Digest digest;
  std::string plain;
  std::string frame;
  std::string error;
};

void compress(Pending& p) {
  Result<std::string> fast = zstd_compress(p.plain, kFastLevel);
  if (!fast) {
    p.error = fast.error();
    return;
  }
  if (static_cast<double>(fast->size()) < kWorthHard * static_cast<double>(p.plain.size())) {
    Result<std::string> hard = zstd_compress(p.plain, kHardLevel);
    if (hard && hard->size() < fast->size()) {
      p.frame = std::move(*hard);
      return;
    }
  }
  p.frame = std::move(*fast);
}

// Compresses a batch of new chunks on every core and writes them to the store.
Status flush(std::vector<Pending>& batch, const fs::path& store, StoreStats* stats) {
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, batch.size());
  std::vector<std::thread> workers;
  for (size_t t = 1; t < threads; ++t) {
    workers.emplace_back([&batch, t, threads] {
      for (size_t i = t; i < batch.size(); i += threads) compress(batch[i]);
    });
  }
  for (size_t i = 0; i < batch.size(); i += threads) compress(batch[i]);
  for (std::thread& w : workers) w.join();
  for (Pending& p : batch) {
    if (!p.error.empty()) return Err{"zstd: " + p.error};
    if (Status st = write_file_atomic(store / digest_hex(p.digest), p.frame); !st) return st;
    ++stats->new_chunks;
    stats->new_bytes += p.frame.size();
    stats->stored_bytes += p.frame.size();
  }
  batch.clear();
  return ok_status();
}

constexpr size_t kBatchChunks = 64;

}  // namespace

Result<std::string> write_chunk_store(const fs::path& game_root, const std::vector<StoreFile>& files,
                                      StoreStats* stats) {
  const fs::path store = game_root / "chunks";
  ChunkIndex index;
  index.params = default_chunk_params();
  std::unordered_set<std::string> seen;  // hex digests handled by this run
  std::vector<Pending> batch;
  for (const StoreFile& f : files) {
    ChunkedFile entry;
    entry.p = f.rel;
    entry.s = f.size;
    std::optional<Digest> h = digest_from_hex(f.hash);
    if (!h) return Err{f.source.string() + ": no digest"};
    entry.h = *h;
    Status failed = ok_status();
    Sha256 sha;
    Sha256 whole;
    Status cut = chunk_file(f.source, index.params, [&](uint64_t offset, const unsigned char* data, size_t size) {
      sha.update(data, size);
      whole.update(data, size);
      const std::string raw = sha.raw_final();
      ChunkRef c;
      c.offset = offset;
      c.size = static_cast<uint32_t>(size);
      std::memcpy(c.digest.data(), raw.data(), c.digest.size());
      entry.chunks.push_back(c);
      ++stats->chunks;
      const std::string hex = digest_hex(c.digest);
      if (!seen.insert(hex).second) return true;
      std::error_code ec;
      const uint64_t there = fs::file_size(store / hex, ec);
      if (!ec) {
        stats->stored_bytes += there;
        return true;
      }
      batch.push_back(Pending{c.digest, std::string(reinterpret_cast<const char*>(data), size), {}, {}});
      if (batch.size() >= kBatchChunks) failed = flush(batch, store, stats);
      return failed.ok();
    });
    if (!cut) return Err{f.source.string() + ": " + cut.error()};
    if (!failed) return Err{failed.error()};
    uint64_t total = 0;
    for (const ChunkRef& c : entry.chunks) total += c.size;
    if (total != f.size || whole.hex_final() != f.hash) return Err{f.source.string() + ": the file changed while it was published"};
    index.files.push_back(std::move(entry));
  }
  if (!batch.empty()) {
    if (Status st = flush(batch, store, stats); !st) return Err{st.error()};
  }
  return zstd_compress(encode_chunk_index(index), kHardLevel);
}

}  // namespace ombrax::publish
