// Command-line verbs for games.
#include <cstdio>

#include "shell/cli_app.h"
#include "shell/cli_verbs.h"

namespace ombrax {

std::vector<CliVerb> game_verbs() {
  return {{"games", "games", [](const std::vector<std::string>&) {
             CliApp app(nullptr);
             Result<Json> r = call_command(app, "list_games", Json::object());
             if (!r) {
               std::fprintf(stderr, "%s\n", r.error().c_str());
               return 1;
             }
             for (const Json& g : *r) {
               std::printf("%s\t%s (%s)\n", g["id"].get<std::string>().c_str(),
                           g["name"].get<std::string>().c_str(), g["subtitle"].get<std::string>().c_str());
             }
             return 0;
           }}};
}

}  // namespace ombrax
