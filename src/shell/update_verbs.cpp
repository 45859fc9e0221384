// `ombrax self-update`: the start-up update task without a window. Events are printed as JSON lines,
// then one line with the outcome; where the window would restart, the command line only reports.
#include <cstdio>

#include "shell/cli_app.h"
#include "shell/cli_verbs.h"
#include "shell/self_update.h"

namespace ombrax {
namespace {

const char* result_name(UpdateResult r) {
  switch (r) {
    case UpdateResult::kUpToDate: return "up_to_date";
    case UpdateResult::kCheckFailed: return "check_failed";
    case UpdateResult::kInstalled: return "installed";
    case UpdateResult::kFailed: return "failed";
  }
  return "failed";
}

int self_update(const std::vector<std::string>&) {
  CliApp app(print_event_line);
  UpdateOutcome outcome = run_launcher_update(app);
  Json line = Json::object();
  line["result"] = result_name(outcome.result);
  if (!outcome.version.empty()) line["version"] = outcome.version;
  if (!outcome.error.empty()) line["error"] = outcome.error;
  std::printf("%s\n", to_compact(line).c_str());
  const bool fine = outcome.result == UpdateResult::kUpToDate || outcome.result == UpdateResult::kInstalled;
  return fine ? 0 : 1;
}

}  // namespace

CliVerb self_update_verb() { return {"self-update", "self-update", self_update}; }

}  // namespace ombrax
