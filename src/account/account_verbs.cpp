// Command-line verbs for the account.
#include "shell/cli_verbs.h"

namespace ombrax {

std::vector<CliVerb> account_verbs() { return {}; }

}  // namespace ombrax
