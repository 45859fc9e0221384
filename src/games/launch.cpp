#include "games/launch.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "account/client.h"
#include "account/session_store.h"
#include "account/ticket.h"
#include "games/apply.h"
#include "games/catalogue.h"
#include "platform/paths.h"
#include "platform/spawn.h"
#include "shell/config.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// The manifest carries no file modes, so a freshly placed game executable is a plain file. Grant
// execute wherever read is granted (as a build tool would), leaving every other bit alone.
void mark_executable(const fs::path& exe) {
  std::error_code ec;
  const fs::file_status st = fs::status(exe, ec);
  if (ec || !fs::is_regular_file(st)) return;
  const fs::perms p = st.permissions();
  fs::perms add = fs::perms::none;
  if ((p & fs::perms::owner_read) != fs::perms::none) add |= fs::perms::owner_exec;
  if ((p & fs::perms::group_read) != fs::perms::none) add |= fs::perms::group_exec;
  if ((p & fs::perms::others_read) != fs::perms::none) add |= fs::perms::others_exec;
  if ((p & add) != add) fs::permissions(exe, add, fs::perm_options::add, ec);
}

// Ids whose start is under way: from the running check until the game's process exists (and is then
// found by the check itself), so two presses that arrive together start one game.
std::mutex starting_mu;
std::set<std::string> starting;

class StartingGuard {
 public:
  explicit StartingGuard(const std::string& id) : id_(id) {
    std::lock_guard<std::mutex> lock(starting_mu);
    admitted_ = starting.insert(id_).second;
  }
  ~StartingGuard() {
    if (!admitted_) return;
    std::lock_guard<std::mutex> lock(starting_mu);
    starting.erase(id_);
  }
  StartingGuard(const StartingGuard&) = delete;
  StartingGuard& operator=(const StartingGuard&) = delete;
  bool admitted() const { return admitted_; }

 private:
  std::string id_;
  bool admitted_ = false;
};

// A process that runs from the install folder: the game itself, its script's interpreter, or Wine
// running a Windows game (the same test that keeps an update from replacing files in use).
bool runs_now(const Game& game) { return game_running_from(install_folder(game)); }

}  // namespace

fs::path game_state_folder(const Game& game) {
  return platform::default_data_dir() / "OMBRAX" / "prefixes" / game.id;
}

Result<bool> game_is_running(const std::string& id) {
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  if (Status root = check_install_root(); !root) return Err{root.error()};
  return runs_now(*game);
}

Status launch_game(App& app, const std::string& id) {
  // One game per press: a start already under way, or the game already running, is not started
  // again (and spends no ticket).
  StartingGuard guard(id);
  if (!guard.admitted()) return Err{"game_running"};
  if (Result<Game> known = find_game(id); known && check_install_root() && runs_now(*known)) {
    return Err{"game_running"};
  }
  Result<std::string> ticket = fetch_launch_ticket();
  // Signed out, or signed in behind a locked keyring: either way the game would start without the
  // player's sign-in, so the page is told which.
  if (!ticket && (ticket.error() == kLoginRequired || ticket.error() == kKeyringLocked)) return Err{ticket.error()};
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  if (Status root = check_install_root(); !root) return root;
  if (!is_installed(*game)) return Err{"게임이 설치돼 있지 않아요"};
  mark_executable(executable_path(*game));
  std::vector<std::string> args = {"-launcher"};
  if (ticket) {
    args.push_back("-ticket");
    args.push_back(*ticket);
  }
  Status started = platform::start_game(platform::GameStart{executable_path(*game), args, install_folder(*game),
                                                            game_state_folder(*game), config().wine});
  if (!started && started.error() == platform::kWineMissing) {
    return Err{"Windows용 게임이라 Wine이 있어야 켤 수 있어요. wine 패키지를 설치해 주세요"};
  }
  if (!started) return Err{"게임을 켤 수 없어요: " + started.error()};
  app.hide_main_window();
  return ok_status();
}

}  // namespace ombrax
