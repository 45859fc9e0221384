// Putting a downloaded launcher package into place: where it is staged while it arrives and how a
// verified package becomes the running launcher.
//
// Linux (platform/linux/self_install_linux.cpp): the package is the new launcher executable itself.
// It is staged as a hidden temporary file in the executable's own folder (so the final step is a
// rename within one file system), flushed to disk, made executable (0755) and renamed over the
// executable in one step; the caller then restarts the launcher. The staging file stays open and
// locked until it is installed or discarded, so a later start can tell a file left by an interrupted
// update (unlocked) from one another process is still writing. Installs under the system's own
// folders (/usr and the like) or in a folder the user cannot write to are the package manager's:
// the launcher never tries to replace them.
//
// Windows (platform/windows/self_install_installer.cpp): the package is an installer (see
// packaging/windows/ombrax.nsi). It is staged in the user's temporary folder; installing starts it in
// "passive" mode (progress shown, no questions), passes it the launcher's own command-line arguments
// and asks it to start the launcher again when done, then ends the launcher process, so a successful
// install never returns.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace ombrax::platform {

// A package file being received. Plain record; the functions below manage it.
struct StagedPackage {
  std::filesystem::path path;
  int fd = -1;  // open (and locked) until installed or discarded
  std::string version;  // what the package installs, as its signature names it
};

// Whether the launcher may replace `executable` itself: false for the system's package-managed
// folders (/usr, /bin, /sbin, /opt, /snap, after resolving links), whoever runs it, and for a
// folder the user cannot create files in. Nothing is changed.
bool can_replace_executable(const std::filesystem::path& executable);

// Removes staging files that an interrupted update left beside `executable`; files another process
// is still writing are kept. Failures are ignored.
void remove_stale_staged_packages(const std::filesystem::path& executable);

// Creates an empty staging file for a package that will replace `executable`.
Result<StagedPackage> create_staged_package(const std::filesystem::path& executable);

// Appends bytes to the staging file.
Status write_staged_package(StagedPackage& package, const char* data, size_t size);

// Makes the received bytes durable and executable; the file stays for verification and installing.
Status finish_staged_package(StagedPackage& package);

// Installs a finished, verified package over `executable`. On failure the executable is unchanged.
Status install_staged_package(StagedPackage& package, const std::filesystem::path& executable);

// Closes and removes whatever is left of the staging file. Safe to call more than once.
void discard_staged_package(StagedPackage& package);

// Whether this process was started by restart_after_update; reads and clears the mark, so processes
// started later (games, another restart) do not inherit it. Call before any other thread starts.
bool take_update_restart_mark();

// The version the update that restarted this process installed (where an installer did the
// installing, so the restarted program can tell whether it is that version); empty when unknown.
// Set by take_update_restart_mark.
std::string version_expected_after_update();

// Replaces this process with `executable` run with `argv` (program path first), marked as a restart
// after an update. Should that fail (the new file does not run here), runs the image this process
// was started from instead, with the same mark, so the launcher comes back rather than vanishing.
// Returns only when both fail.
void restart_after_update(const std::filesystem::path& executable, const std::vector<std::string>& argv);

}  // namespace ombrax::platform
