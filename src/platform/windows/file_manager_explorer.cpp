// The Windows file manager: "explorer" with the folder as its one argument, not waited for.
#include "platform/file_manager.h"
#include "platform/spawn.h"
#include "util/utf8.h"

namespace ombrax::platform {

Status open_folder(const std::filesystem::path& folder) {
  return spawn_detached("explorer", {path_to_utf8(folder.lexically_normal())}, {});
}

}  // namespace ombrax::platform
