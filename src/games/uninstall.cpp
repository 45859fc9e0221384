#include "games/uninstall.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "games/catalogue.h"
#include "games/jobs.h"
#include "games/launch.h"
#include "platform/file_manager.h"
#include "platform/files.h"
#include "platform/processes.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

constexpr const char* kBusyText = "설치·업데이트 중에는 지울 수 없어요";
const std::string kCannotDelete = "지울 수 없어요 (게임이 실행 중인지 확인): ";

}  // namespace

Status uninstall_game(const std::string& id) {
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  if (job_running(id)) return Err{kBusyText};
  if (Status root = check_install_root(); !root) return root;
  const fs::path folder = install_folder(*game);
  if (!is_deletable_folder(folder)) return Err{"지울 수 없는 위치예요"};
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return ok_status();
  // The game's lock keeps a job of any process out from here on; it lives outside the folder.
  Result<GameLock> lock = take_game_lock(*game);
  if (!lock) return Err{lock.error() == kJobAlreadyRunning ? kBusyText : lock.error()};
  // Linux lets a running game's files be deleted underneath it, so ask the process table first.
  if (!platform::processes_using(folder).empty()) return Err{"지울 수 없어요 (게임이 실행 중인지 확인)"};

  // The folder leaves its place in one step, so no job or status ever sees it half deleted; what
  // is left of an earlier failed removal goes first.
  const fs::path doomed = install_root() / ("." + game->folder + ".removing");
  if (Status st = platform::remove_tree(doomed); !st) return Err{kCannotDelete + st.error()};
  fs::rename(folder, doomed, ec);
  if (ec) return Err{kCannotDelete + ec.message()};
  // A link inside, or the folder itself when it is one, goes as a link: what it points to stays.
  if (Status st = platform::remove_tree(doomed); !st) return Err{kCannotDelete + st.error()};
  return ok_status();
}

Status kill_game(const std::string& id) {
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  if (Status root = check_install_root(); !root) return root;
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
  if (Status root = check_install_root(); !root) return root;
  return platform::open_folder(install_folder(*game));
}

}  // namespace ombrax
