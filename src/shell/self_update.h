// The launcher's self-update: read the update feed on the patch server, and when it offers a newer
// launcher, download it, check its minisign signature with the built-in key, install it and restart.
// The page follows along through "launcher-update", "launcher-update-progress" and
// "launcher-update-failed".
//
// The file an update replaces is the running executable (/proc/self/exe); `ombrax self-update`
// replaces the windowed launcher installed beside it. Development builds (OMBRAX_DEV_OVERRIDES) take
// another path from the environment variable OMBRAX_UPDATE_TARGET, so tests can update a copy of a
// small program instead of a real launcher.
//
// After an install /proc/self/exe still names the old, now unlinked file: a restart must start
// launcher_executable_path(), which names the new one.
//
// A package is installed only when the signed trusted comment names the offered version and this
// build's target exactly as `ombrax-publish launcher` writes them ("version:V", "target:T"), so a
// feed cannot pass off an older package, or one built for another system, as the newer version.
// A process started by an update's restart never checks again, so nothing can make it loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/config.h"
#include "util/http.h"
#include "util/minisign.h"
#include "util/result.h"

namespace ombrax {

// The key of this build's entry in the feed's "platforms": "linux-x86_64", "windows-x86_64", ...
std::string update_target();

// The path given by OMBRAX_UPDATE_TARGET in development builds, else nothing.
std::optional<std::filesystem::path> update_target_override();

// The executable an installed update replaces: update_target_override(), else the running executable
// (its path as it is now, even after its file has been replaced).
Result<std::filesystem::path> launcher_executable_path();

// Everything a check and an install need, built from the configuration.
struct Updater {
  HttpClient client;
  std::string endpoint;
  MinisignPublicKey key;
  std::string target;
  std::filesystem::path executable;
  std::string current_version;  // of the executable to replace; a newer one is offered
};

// A newer launcher on offer.
struct UpdateOffer {
  std::string version;  // as the feed wrote it (a valid semantic version)
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // base64 of the signature file's text, as in the feed
};

// Builds the updater for the executable to replace, which runs `current_version`: update_endpoint(),
// config().update_public_key, the CA file and this build's target. Fails on a key that does not decode.
Result<Updater> build_updater(const std::filesystem::path& executable,
                              std::string_view current_version = kVersion);

// Reads a feed document. Nothing when its version is not greater than `current` in semantic-version
// order; an error when it does not parse, the version is not a semantic version, or a newer version
// lacks a "url" or "signature" text for `target`.
Result<std::optional<UpdateOffer>> read_update_feed(std::string_view body, const std::string& target,
                                                    std::string_view current);

// Checks the tab-separated "key:value" fields of a package's signed trusted comment: exactly one
// "version:" equal to `version` and exactly one "target:" equal to `target`, byte for byte.
Status check_signed_release(std::string_view trusted_comment, std::string_view version, std::string_view target);

// Fetches the feed from the endpoint and reads it against the updater's current version. A status
// outside 200-299 or a transport failure is an error.
Result<std::optional<UpdateOffer>> check_for_update(const Updater& updater);

// Called once per received chunk with its length and the response's Content-Length, if it had one.
using UpdateChunkFn = std::function<void(size_t chunk_length, std::optional<uint64_t> total)>;

// Downloads the offer's package (Accept "application/octet-stream"; a status outside 200-299 fails),
// calls `on_chunk` per chunk and `on_complete` once the body is in, verifies the signature with the
// updater's key and only then installs. A trusted comment that does not name the offer's version
// and the updater's target fails before the download. Any failure leaves the installed launcher as
// it was.
Status download_and_install(const Updater& updater, const UpdateOffer& offer, const UpdateChunkFn& on_chunk,
                            const std::function<void()>& on_complete);

// kPackageManaged: the install may not replace itself (a system folder, or one the user cannot
// write to); its updates come from the package manager, and nothing was fetched or offered.
enum class UpdateResult { kUpToDate, kCheckFailed, kInstalled, kFailed, kPackageManaged };

struct UpdateOutcome {
  UpdateResult result = UpdateResult::kUpToDate;
  std::string version;  // the offered version, when there was an offer
  std::string error;    // the reason, for kCheckFailed and kFailed
};

// The start-up update task. It first removes staging files an interrupted update left beside the
// executable, then returns kPackageManaged, emitting nothing, for an install that may not replace
// itself. Failures before an offer emit nothing; an offer emits "launcher-update"
// (the version), then one "launcher-update-progress" [received, total or 0] per chunk; a successful
// install calls app.restart(); any failure after the offer emits one "launcher-update-failed" (null).
// The outcome is for the command line and tests; the window ignores it.
UpdateOutcome run_launcher_update(App& app);

// The same for a given executable running `current_version` (the command line updates the windowed
// launcher beside it, which may have updated itself past the command line's own version).
UpdateOutcome run_launcher_update(App& app, const std::filesystem::path& executable,
                                  std::string_view current_version = kVersion);

// Spawns run_launcher_update on the app's task runtime; only the first call in a process does, and
// none in a process that an update's restart started (`restarted_by_update`), which only removes
// staging files an earlier run left.
void start_launcher_update(App& app, bool restarted_by_update);

// The package download has limits: a Content-Length over the maximum size (256 MiB) is refused
// before anything is written, a body that passes it is stopped, and so is a download slower than
// 1 KiB a second on average over 30 seconds. Each ends as any other failed download.
// Tests shrink the size and the window.
void set_update_download_limits_for_testing(uint64_t max_bytes, long min_rate_window_s);

// The update whose package is being downloaded, from its "launcher-update" until it fails (a
// success restarts the process): what a page loaded again meanwhile needs to show it.
struct UpdateProgress {
  std::string version;
  uint64_t received = 0;
  uint64_t total = 0;  // 0 while unknown
};
std::optional<UpdateProgress> launcher_update_in_progress();

// Removes the staging file of a download still running, as the process ends without waiting for it.
void remove_update_staging_file();

}  // namespace ombrax
