#include "games/uninstall.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "games/catalogue.h"
#include "games/jobs.h"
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
  // remove_all deletes a symbolic link itself and never descends through it.
  fs::remove_all(folder, ec);
  if (ec) return Err{"지울 수 없어요 (게임이 실행 중인지 확인): " + ec.message()};
  return ok_status();
}

namespace {

// The program names that count as the game: its `exe`, and the same with every trailing ".exe" removed.
bool named_like(const std::string& file_name, std::string exe) {
  if (file_name == exe) return true;
  constexpr std::string_view kExt = ".exe";
  while (exe.size() >= kExt.size() && exe.compare(exe.size() - kExt.size(), kExt.size(), kExt) == 0) {
    exe.resize(exe.size() - kExt.size());
  }
  return file_name == exe;
}

}  // namespace

Status kill_game(const std::string& id) {
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  const fs::path folder = install_folder(*game);
  // Read from the process table, never through a command line: no text of ours is interpreted.
  for (const platform::ProcessInfo& p : platform::list_processes()) {
    if (named_like(p.exe.filename().string(), game->exe) && platform::path_is_inside(p.exe, folder)) {
      ::kill(p.pid, SIGKILL);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  return ok_status();
}

Status open_install_folder(const std::string& id) {
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  return platform::open_folder(install_folder(*game));
}

}  // namespace ombrax
