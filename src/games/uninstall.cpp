#include "games/uninstall.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "games/catalogue.h"
#include "games/jobs.h"
#include "games/launch.h"
#include "platform/file_manager.h"
#include "platform/processes.h"

namespace fs = std::filesystem;

namespace ombrax {

Status uninstall_game(const std::string& id) {
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  if (job_running(id)) return Err{"설치·업데이트 중에는 지울 수 없어요"};
  const fs::path folder = install_folder(*game);
  if (!is_deletable_folder(folder)) return Err{"지울 수 없는 위치예요"};
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return ok_status();
  // Linux lets a running game's files be deleted underneath it, so ask the process table first.
  if (!platform::processes_using(folder).empty()) return Err{"지울 수 없어요 (게임이 실행 중인지 확인)"};
  // remove_all deletes a symbolic link itself and never descends through it.
  fs::remove_all(folder, ec);
  if (ec) return Err{"지울 수 없어요 (게임이 실행 중인지 확인): " + ec.message()};
  return ok_status();
}

Status kill_game(const std::string& id) {
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  // Read from the process table, never through a command line: no text of ours is interpreted.
  // Everything running from the install folder goes (a script's interpreter, a helper, Wine running
  // the game), then whatever is left in the game's own Wine prefix, its wineserver included.
  platform::end_processes(platform::processes_using(install_folder(*game)));
  platform::end_processes(platform::wine_prefix_processes(game_state_folder(*game)));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  return ok_status();
}

Status open_install_folder(const std::string& id) {
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  return platform::open_folder(install_folder(*game));
}

}  // namespace ombrax
