#include "shell/first_screen.h"

#include "games/catalogue.h"

namespace fs = std::filesystem;

namespace ombrax {

fs::path first_screen_file() {
  const fs::path root = install_root();
  if (!root.is_absolute()) return {};
  return root / ".cache" / "first-screen";
}

void forget_first_screen() {
  const fs::path file = first_screen_file();
  std::error_code ec;
  if (!file.empty()) fs::remove(file, ec);
}

}  // namespace ombrax
