#include "games/launch.h"

#include <filesystem>
#include <vector>

#include "account/client.h"
#include "account/session_store.h"
#include "account/ticket.h"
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

}  // namespace

fs::path game_state_folder(const Game& game) {
  return platform::default_data_dir() / "OMBRAX" / "prefixes" / game.id;
}

Status launch_game(App& app, const std::string& id) {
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
