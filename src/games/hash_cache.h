// The hash cache of an install folder and the check that compares installed files with a manifest.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "games/manifest.h"
#include "games/progress.h"
#include "games/progress_meter.h"
#include "util/result.h"

namespace ombrax {

// A remembered digest and the size and last-write second at which it was taken.
struct CacheEntry {
  uint64_t size = 0;
  uint64_t mtime = 0;
  std::string digest;  // lower-case hex, or empty when the file could not be read

  bool operator==(const CacheEntry&) const = default;
};

// Keyed by the manifest path exactly as written.
using HashCache = std::unordered_map<std::string, CacheEntry>;

// A manifest entry whose file is missing or wrong, with its checked relative path.
struct PendingFile {
  std::string p;
  std::string h;
  uint64_t s = 0;
  std::filesystem::path rel;
};

// What a check found: the entries whose files are missing or wrong, in manifest order, and whether
// any member of the cache was added or replaced (when none was, the cache file need not be written).
struct CheckOutcome {
  std::vector<PendingFile> pending;
  bool cache_changed = false;
};

// Reads the cache file. Anything unreadable or not exactly of the cache's shape gives an empty map.
HashCache load_hash_cache(const std::filesystem::path& file);

// Replaces the cache file with the compact JSON form of `cache`. Written beside the old file and
// renamed over it, so a crash leaves either the old or the new cache. Errors are ignored.
void save_hash_cache(const std::filesystem::path& file, const HashCache& cache);

// Last-write time (links followed) in whole seconds since 1970; 0 on error or before 1970.
uint64_t file_mtime_secs(const std::filesystem::path& file);

// True when two digest texts are equal ignoring ASCII case.
bool same_digest(const std::string& a, const std::string& b);

// Compares every manifest entry with the file below `install_dir`: a size mismatch is pending
// without hashing; a cached digest is trusted while size and mtime match; otherwise the file is
// hashed and the cache member replaced (`cache_changed` tells whether any member differs now).
// Files are examined on all cores at once; the pending list and the cache members come out in
// manifest order. With a meter, runs its "check" phase: total the listed bytes and entries, counted
// as entries are examined and, inside large files, as their bytes are hashed. Fails with
// "잘못된 경로가 있어요: " + p at the first refused path (the entries before it are examined), or
// with kJobCancelled once `cancel` is set (checked between entries).
Result<CheckOutcome> check_files(const std::vector<FileEntry>& files, const std::filesystem::path& install_dir,
                                 HashCache& cache, ProgressMeter* meter,
                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace ombrax
