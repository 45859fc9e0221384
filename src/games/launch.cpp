#include "games/launch.h"

#include <vector>

#include "account/ticket.h"
#include "games/catalogue.h"
#include "platform/spawn.h"

namespace ombrax {

Status launch_game(App& app, const std::string& id) {
  Result<std::string> ticket = fetch_launch_ticket();
  if (!ticket && ticket.error() == "login_required") return Err{"login_required"};
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  if (!is_installed(*game)) return Err{"게임이 설치돼 있지 않아요"};
  std::vector<std::string> args = {"-launcher"};
  if (ticket) {
    args.push_back("-ticket");
    args.push_back(*ticket);
  }
  Status started = platform::spawn_detached(executable_path(*game), args, install_folder(*game));
  if (!started) return Err{"게임을 켤 수 없어요: " + started.error()};
  app.hide_main_window();
  return ok_status();
}

}  // namespace ombrax
