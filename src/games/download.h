// The download phase of a job: pending files fetched into staging files, verified, with retries.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "games/hash_cache.h"
#include "games/progress.h"
#include "games/progress_meter.h"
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
// arrives. Bytes a broken-off transfer kept are continued with a Range request conditional on the
// validator the server gave for them (kept beside the staging file); a server that sends the whole
// file instead starts it over, and a 206 whose Content-Range does not start where the staged bytes
// end fails the attempt and discards them. An attempt fails on a transport error, a status of 400
// to 599, a body longer than the manifest size, a write error, no data for 30 s, or a digest
// mismatch (staging file deleted: "파일이 손상됐어요 (해시 불일치)"; continued bytes are fetched whole
// once more); each is retried after 1.5 s, three attempts in all, and the third failure ends
// everything with p + " 받기 실패: " + the last attempt's text.
// Before any transfer, fails with space_shortage_message when what is left to write does not fit the
// free space of the download folder's file system; a write that finds the disk full ends everything
// at once with the same message. Fails with kJobCancelled within a quarter of a second of `cancel` being set,
// keeping what is staged. Runs the meter's "download" phase (bytes received, resumed bytes counted
// once, never going back), then sends "apply" when all are staged. `built_bytes` and `built_files`
// are what an earlier step of the phase (files built from chunks) already staged: the phase's numbers
// start from them.
Status download_pending(const std::vector<PendingFile>& pending, bool blobs, const std::string& patch_root,
                        const std::string& version_base_url, const std::filesystem::path& download_dir,
                        const HttpClient& client, ProgressMeter& meter, const std::atomic<bool>* cancel = nullptr,
                        uint64_t built_bytes = 0, uint64_t built_files = 0);

// Fails with space_shortage_message when what is left to write for `pending` (bytes_to_write) does not
// fit the free space of `download_dir`'s file system.
Status check_free_space(const std::vector<PendingFile>& pending, const std::filesystem::path& download_dir);

// What is still to be written to the install root's disk for `pending`: the bytes not yet staged in
// `download_dir`, plus the copies that records sharing a digest are placed as.
Result<uint64_t> bytes_to_write(const std::vector<PendingFile>& pending, const std::filesystem::path& download_dir);

// "저장 공간이 부족해요: 1.2 GB 필요, 300 MB 남음".
std::string space_shortage_message(uint64_t needed, uint64_t free);

// A byte count for people: "300 MB", "1.2 GB" (units of 1024).
std::string size_text(uint64_t bytes);

// How long a transfer may receive nothing before its attempt fails (30 s); the manifest and its
// signature are held to the same bound.
long download_stall_seconds();

// The free space a job compares with what it will write: platform::free_space of `folder`, unless a
// test has fixed it.
Result<uint64_t> download_free_space(const std::filesystem::path& folder);

// Tests only: makes download_free_space answer `bytes` (a negative value asks the system again).
void set_free_space_for_testing(int64_t bytes);

// Tests only: changes download_stall_seconds().
void set_stall_timeout_for_testing(long seconds);

}  // namespace ombrax
