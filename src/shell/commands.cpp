#include "shell/commands.h"

#include "shell/config.h"

namespace ombrax {

void register_shell_commands(CommandTable& table) {
  table.add({"launcher_version", {}, Mode::kSync,
             [](App&, const Args&) -> Result<Json> { return Json(kVersion); }});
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
