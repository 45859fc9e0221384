// The user's local application data folder, through the known-folder API (never a guess from
// environment variables, which a user can change).
#include <windows.h>
#include <shlobj.h>

#include "platform/paths.h"

namespace ombrax::platform {

std::filesystem::path default_data_dir() {
  wchar_t* folder = nullptr;
  std::filesystem::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder))) {
    out = std::filesystem::path(folder);
  }
  CoTaskMemFree(folder);
  if (out.empty()) out = std::filesystem::temp_directory_path();
  return out;
}

}  // namespace ombrax::platform
