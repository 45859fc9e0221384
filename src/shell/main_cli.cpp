// ombrax: the launcher's commands without a window.
//   ombrax call COMMAND [JSON-ARGS]   events as JSON lines, then {"ok":VALUE} or {"error":TEXT}
//   ombrax VERB [ARGS]                friendly verbs (games, install ID, account, login ...)
//   ombrax LINK                       an "ombrax://" link, handed to the process that holds the
//                                     launcher's place (a waiting `ombrax login`, or the window)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/self_install.h"
#include "platform/single_instance.h"
#include "platform/console.h"
#include "shell/cli_app.h"
#include "shell/cli_verbs.h"
#include "shell/config.h"
#include "shell/links.h"

namespace ombrax {
namespace {

int usage() {
  platform::print_err(
               "사용법: ombrax call COMMAND [JSON-ARGS]\n"
               "        ombrax VERB [ARGS]\n"
               "        ombrax ombrax://LINK\n\n");
  for (const CliVerb& v : cli_verbs()) platform::print_err("  ombrax %s\n", v.usage.c_str());
  return 2;
}

int call(int argc, char** argv) {
  if (argc < 3) return usage();
  Json args = Json::object();
  if (argc >= 4) {
    Result<Json> parsed = parse_json(argv[3]);
    if (!parsed) {
      platform::print_err("%s\n", parsed.error().c_str());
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
  platform::print_out("%s\n", to_compact(line).c_str());
  return result ? 0 : 1;
}

// Started with a link as its only argument (where the desktop or the system opens "ombrax://" links
// with the command line): a second start like the window's, so a waiting `ombrax login` gets it.
int hand_over_link(int argc, char** argv) {
  platform::InstanceClaim claim =
      platform::claim_single_instance(config().app_id, std::vector<std::string>(argv, argv + argc));
  if (claim.handed_over) return 0;
  // Either nobody holds the place, or its holder did not take the link (hung, or stopped): either
  // way the link is lost, which the caller is told.
  platform::print_err(claim.first ? "링크를 받을 런처가 실행 중이 아니에요\n" : "실행 중인 런처가 링크를 받지 않았어요\n");
  return 1;
}

int run(int argc, char** argv) {
  // Read (and cleared) before any thread exists; a command line started again by an update's
  // installer reports the update instead of checking once more.
  if (platform::take_update_restart_mark()) note_restarted_by_update();
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) return usage();
  if (std::strcmp(argv[1], "call") == 0) return call(argc, argv);
  if (argc == 2 && scheme_link(argv[1])) return hand_over_link(argc, argv);
  std::vector<std::string> rest(argv + 2, argv + argc);
  for (const CliVerb& v : cli_verbs()) {
    if (v.name == argv[1]) return v.run(rest);
  }
  return usage();
}

}  // namespace
}  // namespace ombrax

int main(int argc, char** argv) {
  const int code = ombrax::run(argc, argv);
  // The answer is in the pipe before the process winds down, whatever happens then.
  std::fflush(stdout);
  return code;
}
