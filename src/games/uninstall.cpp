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
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

constexpr const char* kBusyText = "설치·업데이트 중에는 지울 수 없어요";
const std::string kCannotDelete = "지울 수 없어요 (게임이 실행 중인지 확인): ";

// Removes what earlier removals of the game's folder left in the install root
// ("<install root>/.<folder>.removing", and those set aside as ".<folder>.removing-N"), and answers
// the free name to move the folder to: ".<folder>.removing", or the first free set-aside name when
// the leftover there cannot be removed.
fs::path set_aside_leftovers(const Game& game) {
  const fs::path root = install_root();
  const std::string stem = "." + game.folder + ".removing";
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_to_utf8(it->path().filename());
    if (name.rfind(stem, 0) == 0) (void)platform::remove_tree(it->path());
  }
  fs::path doomed = root / path_from_utf8(stem);
  for (int n = 1; fs::exists(fs::symlink_status(doomed, ec)); ++n) {
    doomed = root / path_from_utf8(stem + "-" + std::to_string(n));
  }
  return doomed;
}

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

  // The install folder itself a link: only the link goes (a rename could move what it points to).
  if (platform::is_link(folder)) {
    if (Status st = platform::remove_tree(folder); !st) return Err{kCannotDelete + st.error()};
    return ok_status();
  }
  // The folder leaves its place in one step, so no job or status ever sees it half deleted. What an
  // earlier removal left is finished first, or, when it cannot be (a file still held, a link that
  // cannot be removed), set aside under a name of its own, never a reason for this one to fail.
  const fs::path doomed = set_aside_leftovers(*game);
  fs::rename(folder, doomed, ec);
  if (ec) return Err{kCannotDelete + ec.message()};
  // A link inside goes as a link: what it points to stays.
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
