#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/paths.h"

namespace ombrax::platform {

std::filesystem::path default_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  // A relative home would place the games below whatever folder the launcher was started from.
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') {
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec);
  }
  return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace ombrax::platform
