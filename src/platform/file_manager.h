// Shows a folder in the desktop's file manager.
#pragma once

#include <filesystem>

#include "util/result.h"

namespace ombrax::platform {

// Starts the default handler for folders on `folder` and returns without waiting. Whether the
// folder exists is not tested. Fails with the system's description when nothing could be started.
Status open_folder(const std::filesystem::path& folder);

}  // namespace ombrax::platform
