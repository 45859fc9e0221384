// The account service's rows of the command table.
#include "shell/commands.h"

namespace ombrax {

void register_account_commands(CommandTable& /*table*/) {}

}  // namespace ombrax
