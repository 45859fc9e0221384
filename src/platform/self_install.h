// Putting a downloaded launcher package into place: where it is staged while it arrives and how a
// verified package becomes the running launcher.
//
// Linux (platform/linux/self_install_linux.cpp): the package is the new launcher executable itself.
// It is staged as a hidden temporary file in the executable's own folder (so the final step is a
// rename within one file system), flushed to disk, made executable (0755) and renamed over the
// executable in one step; the caller then restarts the launcher. A folder the user cannot write to
// (a system package install) fails at staging, before anything is downloaded or changed.
//
// Windows (same interface, not built here): the package is an installer. It is staged in the user's
// temporary folder; installing starts it in "passive" mode (progress shown, no questions), passes it
// the launcher's own command-line arguments and asks it to start the launcher again when done, then
// ends the launcher process, so a successful install never returns.
#pragma once

#include <cstddef>
#include <filesystem>

#include "util/result.h"

namespace ombrax::platform {

// A package file being received. Plain record; the functions below manage it.
struct StagedPackage {
  std::filesystem::path path;
  int fd = -1;  // open for writing until finish_staged_package
};

// Creates an empty staging file for a package that will replace `executable`.
Result<StagedPackage> create_staged_package(const std::filesystem::path& executable);

// Appends bytes to the staging file.
Status write_staged_package(StagedPackage& package, const char* data, size_t size);

// Makes the received bytes durable and closes the file; it stays for verification and installing.
Status finish_staged_package(StagedPackage& package);

// Installs a finished, verified package over `executable`. On failure the executable is unchanged.
Status install_staged_package(StagedPackage& package, const std::filesystem::path& executable);

// Closes and removes whatever is left of the staging file. Safe to call more than once.
void discard_staged_package(StagedPackage& package);

}  // namespace ombrax::platform
