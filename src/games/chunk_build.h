// Building files from chunks: the chunks a launcher already has (in the installed files, in staging
// from an earlier attempt, or earlier in the same build) are copied, the others fetched, each written
// at its offset in the file's staging file; the whole file's SHA-256 then decides, as for a download.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "games/chunk_fetch.h"
#include "games/chunk_index.h"
#include "games/hash_cache.h"
#include "games/manifest.h"
#include "games/progress.h"
#include "games/progress_meter.h"
#include "util/http.h"
#include "util/result.h"

namespace ombrax {

struct DigestHash {
  size_t operator()(const Digest& d) const {
    size_t v = 0;
    std::memcpy(&v, d.data(), sizeof v);
    return v;
  }
};

// Where a chunk's plain bytes lie on this machine.
struct LocalChunk {
  std::filesystem::path file;
  uint64_t offset = 0;
  uint32_t size = 0;
};
using LocalChunks = std::unordered_map<Digest, LocalChunk, DigestHash>;
using DigestSet = std::unordered_set<Digest, DigestHash>;

// Cuts each of `sources` in turn with `params` and records in `found` where each chunk of `wanted`
// lies, taking it out of `wanted`; stops as soon as nothing is wanted. A file that cannot be read is
// passed over.
void find_local_chunks(const std::vector<std::filesystem::path>& sources, const ChunkParams& params,
                       DigestSet& wanted, LocalChunks& found);

// Builds `file` in `staging`. Chunks already in place in `staging` (an earlier attempt) are kept;
// the others come from earlier in the same file, from `local` or from `fetcher`, and are written at
// their offsets. `on_bytes` gets each chunk's size as
// it is placed. The finished staging file holds exactly the listed size, and succeeds only when its
// SHA-256 is the listed one; a file that does not match is deleted. Fails with the first chunk's
// error or the system's text; a failed build leaves what it wrote for the next attempt.
// On success every chunk of the file is added to `local`, at its place in `staging`.
Status build_file(const ChunkedFile& file, const std::filesystem::path& staging, LocalChunks& local,
                  ChunkFetcher& fetcher, const std::function<void(uint64_t)>& on_bytes);

// What the chunk step of a job leaves to the whole-file download, and what it built.
struct ChunkStep {
  std::vector<PendingFile> remaining;  // in pending order
  uint64_t built_bytes = 0;            // sizes of the records built (with records sharing a digest)
  uint64_t built_files = 0;
};

// How many chunks are fetched at once.
inline constexpr size_t kChunkConnections = 4;

// The job's chunk step, for a manifest that names a chunk index: fetches the index (at most the
// size the manifest gives, and no more than kChunkIndexMaxBytes), checks it against the manifest's
// digest and file list, and builds every pending record that it lists into its staging file in
// `download_dir`, reusing the chunks of the game's installed files in `install_dir`. Runs the meter's
// "download" phase over all pending records (bytes counted as they are built); stops between files
// once `cancel` is set. A
// record that cannot be built, and every record when the index is missing or wrong, is left in
// `remaining` for the whole-file download; nothing unverified is ever left staged as complete.
// Without a "chunks" member it does nothing and sends nothing.
ChunkStep build_pending_from_chunks(const std::vector<PendingFile>& pending, const Manifest& manifest,
                                    const std::string& patch_root, const std::string& version_base_url,
                                    const std::filesystem::path& install_dir,
                                    const std::filesystem::path& download_dir, const HttpClient& client,
                                    ProgressMeter& meter, const std::atomic<bool>* cancel);

}  // namespace ombrax
