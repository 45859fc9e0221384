// Where per-user application data lives on this platform.
#pragma once

#include <filesystem>

namespace ombrax::platform {

// The base folder below which "Programs/OMBRAX" is placed when LOCALAPPDATA is not set.
// Linux: $XDG_DATA_HOME, else ~/.local/share (never a temporary folder, which is wiped at reboot).
std::filesystem::path default_data_dir();

}  // namespace ombrax::platform
