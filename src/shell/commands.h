// Assembles the one command table from every module's rows.
#pragma once

#include "shell/bridge.h"

namespace ombrax {

// Each module adds the commands it owns.
void register_shell_commands(CommandTable& table);
void register_game_commands(CommandTable& table);
void register_account_commands(CommandTable& table);

// The complete table, built once at start and never changed afterwards.
const CommandTable& command_table();

}  // namespace ombrax
