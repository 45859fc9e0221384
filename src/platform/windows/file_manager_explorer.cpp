// The Windows file manager: Explorer with the folder as its one argument, not waited for.
#include <windows.h>

#include "platform/file_manager.h"
#include "platform/spawn.h"
#include "platform/windows/wide.h"
#include "util/utf8.h"

namespace ombrax::platform {

Status open_folder(const std::filesystem::path& folder) {
  // Named by its full path: a bare "explorer" is looked for in this program's folder and in the
  // working folder before the Windows folder, so a file of that name there would be started instead.
  wchar_t windows[MAX_PATH];
  const UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return Err{win::last_error_text()};
  const std::filesystem::path explorer = std::filesystem::path(std::wstring(windows, n)) / L"explorer.exe";
  return spawn_detached(explorer, {path_to_utf8(folder.lexically_normal())}, {});
}

}  // namespace ombrax::platform
