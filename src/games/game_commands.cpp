// The game library's rows of the command table.
#include "games/catalogue.h"
#include "games/jobs.h"
#include "games/status.h"
#include "shell/commands.h"

namespace ombrax {

void register_game_commands(CommandTable& table) {
  table.add({"list_games", {}, Mode::kSync, [](App&, const Args&) -> Result<Json> {
               Json list = Json::array();
               for (const Game& g : catalogue()) list.push_back(game_to_json(g));
               return list;
             }});
  table.add({"game_status", {{"id", ArgType::kString}}, Mode::kBackground,
             [](App&, const Args& args) { return game_status(args.str("id")); }});
  table.add({"install_game", {{"id", ArgType::kString}}, Mode::kBackground,
             [](App& app, const Args& args) -> Result<Json> {
               Status st = run_game_job(app, args.str("id"), false);
               if (!st) return Err{st.error()};
               return Json(nullptr);
             }});
  table.add({"repair_game", {{"id", ArgType::kString}}, Mode::kBackground,
             [](App& app, const Args& args) -> Result<Json> {
               Status st = run_game_job(app, args.str("id"), true);
               if (!st) return Err{st.error()};
               return Json(nullptr);
             }});
}

}  // namespace ombrax
