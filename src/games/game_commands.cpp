// The game library's rows of the command table.
#include "games/catalogue.h"
#include "shell/commands.h"

namespace ombrax {

void register_game_commands(CommandTable& table) {
  table.add({"list_games", {}, Mode::kSync, [](App&, const Args&) -> Result<Json> {
               Json list = Json::array();
               for (const Game& g : catalogue()) list.push_back(game_to_json(g));
               return list;
             }});
}

}  // namespace ombrax
