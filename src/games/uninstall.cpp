#include "games/uninstall.h"

#include <filesystem>

#include "games/busy_set.h"
#include "games/catalogue.h"
#include "platform/file_manager.h"

namespace fs = std::filesystem;

namespace ombrax {

Status uninstall_game(const std::string& id) {
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  if (is_busy(id)) return Err{"설치·업데이트 중에는 지울 수 없어요"};
  const fs::path folder = install_folder(*game);
  if (!is_deletable_folder(folder)) return Err{"지울 수 없는 위치예요"};
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return ok_status();
  // remove_all deletes a symbolic link itself and never descends through it.
  fs::remove_all(folder, ec);
  if (ec) return Err{"지울 수 없어요 (게임이 실행 중인지 확인): " + ec.message()};
  return ok_status();
}

Status open_install_folder(const std::string& id) {
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  return platform::open_folder(install_folder(*game));
}

}  // namespace ombrax
