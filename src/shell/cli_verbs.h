// Friendly verbs of the command-line tool, each a thin layer over the command table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/json.h"

namespace ombrax {

struct CliVerb {
  std::string name;
  std::string usage;
  std::function<int(const std::vector<std::string>& args)> run;
};

const std::vector<CliVerb>& cli_verbs();

// Verbs grouped by the module they drive; each returns its rows.
std::vector<CliVerb> shell_verbs();
std::vector<CliVerb> game_verbs();
std::vector<CliVerb> account_verbs();
CliVerb self_update_verb();  // shell/update_verbs.cpp
// This process was started again by an update (shell/update_verbs.cpp): `self-update` then reports
// the update as installed without checking again.
void note_restarted_by_update();
CliVerb login_verb();        // shell/login_verb.cpp

// The account as `ombrax account` prints it: the display id (else the name), a tab and the e-mail
// when there is one; empty for an account object without either.
std::string account_summary(const Json& account);

}  // namespace ombrax
