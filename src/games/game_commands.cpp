// The game library's rows of the command table.
#include "games/catalogue.h"
#include "games/install_plan.h"
#include "games/jobs.h"
#include "games/launch.h"
#include "games/status.h"
#include "games/uninstall.h"
#include "shell/commands.h"

namespace ombrax {

namespace {

// Commands that return nothing answer JSON null.
Result<Json> to_null_result(const Status& st) {
  if (!st) return Err{st.error()};
  // The error text passes through unchanged because callers compare it: the command-line verbs
  // test for kJobCancelled and "game_running" to choose their message.
  return Json(nullptr);
}

}  // namespace

// Rows are found by name. The command-line verbs pass "install_game", "kill_game" and others as
// plain strings, so a renamed row must be renamed there too, and the compiler will not notice a
// mismatch. Each handler reads "id" with args.str, matching the ArgType::kString its row declares.
void register_game_commands(CommandTable& table) {
  table.add({"list_games", {}, Mode::kSync, [](App&, const Args&) -> Result<Json> {
               Json list = Json::array();
               // Starting from Json::array() makes an empty catalogue answer [] instead of null.
               for (const Game& g : catalogue()) list.push_back(game_to_json(g));
               return list;
             }});
  table.add({"game_status", {{"id", ArgType::kString}}, Mode::kBackground,
             [](App&, const Args& args) { return game_status(args.str("id")); }});
  table.add({"install_plan", {{"id", ArgType::kString}}, Mode::kBackground,
             [](App&, const Args& args) { return install_plan(args.str("id")); }});
  table.add({"install_game", {{"id", ArgType::kString}}, Mode::kBackground, [](App& app, const Args& args) {
               // Install and repair run the same job; only the last argument differs, false here
               // and true for repair_game.
               return to_null_result(run_game_job(app, args.str("id"), false));
             }});
  table.add({"repair_game", {{"id", ArgType::kString}}, Mode::kBackground, [](App& app, const Args& args) {
               return to_null_result(run_game_job(app, args.str("id"), true));
             }});
  // Answers null whether or not a job was running: a job that just ended has nothing left to stop.
  table.add({"cancel_game", {{"id", ArgType::kString}}, Mode::kSync, [](App&, const Args& args) -> Result<Json> {
               (void)cancel_game_job(args.str("id"));
               return Json(nullptr);
             }});
  table.add({"launch_game", {{"id", ArgType::kString}}, Mode::kBackground,
             [](App& app, const Args& args) { return to_null_result(launch_game(app, args.str("id"))); }});
  table.add({"is_game_running", {{"id", ArgType::kString}}, Mode::kBackground,
             [](App&, const Args& args) -> Result<Json> {
               // A failed query stays an error and is not reported as "not running". The answer
               // must be built from *running: testing the Result itself only tells whether the
               // query succeeded, which also holds when the game is not running.
               Result<bool> running = game_is_running(args.str("id"));
               if (!running) return Err{running.error()};
               return Json(*running);
             }});
  table.add({"uninstall_game", {{"id", ArgType::kString}}, Mode::kSync,
             [](App&, const Args& args) { return to_null_result(uninstall_game(args.str("id"))); }});
  table.add({"kill_game", {{"id", ArgType::kString}}, Mode::kSync,
             [](App&, const Args& args) { return to_null_result(kill_game(args.str("id"))); }});
  table.add({"open_install_folder", {{"id", ArgType::kString}}, Mode::kSync,
             [](App&, const Args& args) { return to_null_result(open_install_folder(args.str("id"))); }});
}

}  // namespace ombrax
