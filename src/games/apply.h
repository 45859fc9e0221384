// The apply phase of a job: staged files moved into the install folder, then the new version noted.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "games/hash_cache.h"
#include "games/manifest.h"
#include "games/progress.h"
#include "util/result.h"

namespace ombrax {

// Records, durably, which files a version consists of: "_launcher/installed.json" holds the version
// and the path and size of each manifest entry. The apply phase writes it before it replaces any file,
// so it names the version that "version.txt" will name once everything is placed. Fails with the
// system's text.
Status write_installed_list(const std::filesystem::path& install_dir, const Manifest& manifest);

// What "_launcher/installed.json" says of an install that "version.txt" names `version`.
enum class ListedFiles {
  kNoList,    // no list: an install made by a launcher before the list existed (the next job writes it)
  kInPlace,   // the list describes `version` and every file it lists stands as a regular file of its size
  kNotInPlace,  // the list names another version (an update stopped half-way), cannot be read, or a
                // listed file is missing or of another size
};
ListedFiles installed_files_in_place(const std::filesystem::path& install_dir, const std::string& version);

// The staging file of a digest: download folder + lower-case digest + ".part"; nothing for a digest
// that is not 64 hex digits (such text never names a file).
std::optional<std::filesystem::path> staging_file(const std::filesystem::path& download_dir, const std::string& h);

// True when a process runs from `install_dir`: its program file, working folder or a mapped file
// lies inside (see `platform::processes_using`).
bool game_running_from(const std::filesystem::path& install_dir);

// Writes the installed list of `manifest`, places every staged record in order (copy when a later
// record still needs the same staging file, else rename over the destination), records each in the
// cache, saves the cache, writes "version.txt" with the manifest's version (only after every placed
// file has reached the disk) and removes the download folder.
// Fails with "설치 폴더가 사라졌어요. 다시 설치해 주세요" when the download folder is gone (the install
// folder was removed under the job), with "파일을 디스크에 쓸 수 없어요: " + the system's text when
// the placed files cannot be made durable, with
// "game_running" before placing anything when a process runs from the install folder, with
// "파일을 옮길 수 없어요: " + the system's text when a copy or move fails, or with the system's text
// alone when a folder or "version.txt" cannot be written. Once `cancel` is set it stops before the next
// record with kJobCancelled, the placed ones recorded in the cache.
Status apply_pending(const std::vector<PendingFile>& pending, const std::filesystem::path& install_dir,
                     const std::filesystem::path& download_dir, HashCache& cache,
                     const std::filesystem::path& cache_file, const Manifest& manifest,
                     const std::atomic<bool>* cancel = nullptr);

}  // namespace ombrax
