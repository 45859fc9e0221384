// ombrax: the launcher's commands without a window.
//   ombrax call COMMAND [JSON-ARGS]   events as JSON lines, then {"ok":VALUE} or {"error":TEXT}
//   ombrax version | games
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/cli_app.h"
#include "shell/cli_verbs.h"
#include "shell/config.h"

namespace ombrax {
namespace {

int usage() {
  std::fprintf(stderr,
               "사용법: ombrax call COMMAND [JSON-ARGS]\n"
               "        ombrax VERB [ARGS]\n\n");
  for (const CliVerb& v : cli_verbs()) std::fprintf(stderr, "  ombrax %s\n", v.usage.c_str());
  return 2;
}

int call(int argc, char** argv) {
  if (argc < 3) return usage();
  Json args = Json::object();
  if (argc >= 4) {
    Result<Json> parsed = parse_json(argv[3]);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", parsed.error().c_str());
      return 2;
    }
    args = std::move(parsed).value();
  }
  CliApp app(print_event_line);
  Result<Json> result = call_command(app, argv[2], args);
  Json line = Json::object();
  if (result) {
    line["ok"] = result.value();
  } else {
    line["error"] = result.error();
  }
  std::printf("%s\n", to_compact(line).c_str());
  return result ? 0 : 1;
}

}  // namespace
}  // namespace ombrax

int main(int argc, char** argv) {
  using namespace ombrax;
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return usage();
  if (std::strcmp(argv[1], "call") == 0) return call(argc, argv);
  std::vector<std::string> rest(argv + 2, argv + argc);
  for (const CliVerb& v : cli_verbs()) {
    if (v.name == argv[1]) return v.run(rest);
  }
  return usage();
}
