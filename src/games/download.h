// The download phase of a job: pending files fetched into staging files, verified, with retries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "games/hash_cache.h"
#include "games/progress.h"
#include "util/http.h"
#include "util/result.h"

namespace ombrax {

// Where a pending record's bytes are served: patch_root + "/blobs/" + lower-case h when the manifest
// uses blobs, else version base URL + "/files/" + p as written. Nothing for a digest that is not 64
// hex digits (such text never reaches a URL).
std::optional<std::string> content_url(const PendingFile& rec, bool blobs, const std::string& patch_root,
                                       const std::string& version_base_url);

// Brings every pending record's content into its staging file in `download_dir` (see staging_file):
// a complete staging file from an earlier job is reused without a transfer; each distinct digest is
// transferred once, at most four at a time over one connection pool, hashed and written as it
// arrives. An attempt fails on a transport error, a status of 400 to 599, a body longer than the
// manifest size, a write error, no data for 30 s, or a digest mismatch (staging file deleted:
// "파일이 손상됐어요 (해시 불일치)"); each is retried after 1.5 s, three attempts in all, and the third
// failure ends everything with p + " 받기 실패: " + the last attempt's text. Sends "download" at the
// start and after finished files (at most every 150 ms), then "apply" when all are staged.
Status download_pending(const std::vector<PendingFile>& pending, bool blobs, const std::string& patch_root,
                        const std::string& version_base_url, const std::filesystem::path& download_dir,
                        const HttpClient& client, const ProgressSink& progress);

// How long a transfer may receive nothing before its attempt fails (30 s); the manifest and its
// signature are held to the same bound.
long download_stall_seconds();

// Tests only: changes download_stall_seconds().
void set_stall_timeout_for_testing(long seconds);

}  // namespace ombrax
