#include "shell/cli_verbs.h"

#include <cstdio>

#include "platform/console.h"
#include "shell/cli_app.h"

namespace ombrax {

const std::vector<CliVerb>& cli_verbs() {
  static const std::vector<CliVerb> verbs = [] {
    std::vector<CliVerb> all = shell_verbs();
    for (auto& v : game_verbs()) all.push_back(std::move(v));
    for (auto& v : account_verbs()) all.push_back(std::move(v));
    all.push_back(login_verb());
    return all;
  }();
  return verbs;
}

std::vector<CliVerb> shell_verbs() {
  return {{"version", "version", [](const std::vector<std::string>&) {
             CliApp app(nullptr);
             Result<Json> r = call_command(app, "launcher_version", Json::object());
             platform::print_out("%s\n", r ? r->get<std::string>().c_str() : r.error().c_str());
             return r ? 0 : 1;
           }},
          self_update_verb()};
}

}  // namespace ombrax
