// Where per-user application data lives on this platform.
#pragma once

#include <filesystem>

namespace ombrax::platform {

// The base folder below which "Programs/OMBRAX" is placed when LOCALAPPDATA is not set.
// Linux: $XDG_DATA_HOME when absolute, else ~/.local/share from an absolute $HOME or the user's
// entry in the password database (never a temporary folder, which is wiped at reboot, unless there
// is no home at all).
std::filesystem::path default_data_dir();

}  // namespace ombrax::platform
