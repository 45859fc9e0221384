#include "shell/commands.h"

#include "shell/config.h"
#include "shell/self_update.h"

namespace ombrax {

void register_shell_commands(CommandTable& table) {
  table.add({"launcher_version", {}, Mode::kSync,
             [](App&, const Args&) -> Result<Json> { return Json(kVersion); }});
  // Null, or the update being downloaded: a page loaded again meanwhile covers itself again.
  table.add({"launcher_update_status", {}, Mode::kSync, [](App&, const Args&) -> Result<Json> {
               std::optional<UpdateProgress> running = launcher_update_in_progress();
               if (!running) return Json();
               return Json{{"version", running->version}, {"received", running->received}, {"total", running->total}};
             }});
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_shell_commands(t);
    register_game_commands(t);
    register_account_commands(t);
    return t;
  }();
  return table;
}

}  // namespace ombrax
