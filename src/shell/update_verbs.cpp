// `ombrax self-update`: the start-up update task without a window, for the windowed launcher
// "ombrax-launcher" installed beside this program (or OMBRAX_UPDATE_TARGET in development builds).
// Events are printed as JSON lines, then one line with the outcome; where the window would restart,
// the command line only reports.
#include <cstdio>
#include <filesystem>

#include "platform/console.h"
#include "shell/cli_app.h"
#include "shell/cli_verbs.h"
#include "shell/config.h"
#include "shell/self_update.h"
#include "shell/version_stamp.h"
#include "platform/link_scheme.h"
#include "platform/self_install.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

const char* result_name(UpdateResult r) {
  switch (r) {
    case UpdateResult::kUpToDate: return "up_to_date";
    case UpdateResult::kCheckFailed: return "check_failed";
    case UpdateResult::kInstalled: return "installed";
    case UpdateResult::kFailed: return "failed";
    case UpdateResult::kPackageManaged: return "package_managed";
  }
  return "failed";
}

// The windowed launcher installed beside this program, never this program itself (on Linux).
Result<fs::path> cli_update_target() {
  if (std::optional<fs::path> over = update_target_override()) return *over;
  std::error_code ec;
  const fs::path self = platform::current_executable();
  if (self.empty()) return Err{"실행 파일의 위치를 알 수 없어요"};
  const fs::path launcher = self.parent_path() / ("ombrax-launcher" + self.extension().string());
  if (fs::is_regular_file(launcher, ec)) return launcher;
#if defined(_WIN32)
  // On Windows the package is an installer that installs the command line too (and, once there is
  // one, the window): without a window beside it, the command line updates itself.
  return self;
#else
  return Err{"옆에 설치된 런처가 없어요: " + path_to_utf8(launcher)};
#endif
}

bool restarted_by_update = false;

int self_update(const std::vector<std::string>&) {
  if (restarted_by_update) {
    // Started again by the installer: the update is in only when this program is what it installed
    // (an installer that could not replace a file in use leaves the old one, and starts that).
    const std::string expected = platform::version_expected_after_update();
    if (!expected.empty() && expected != kVersion) {
      platform::print_out("%s\n", to_compact(Json{{"result", "failed"},
                                                  {"version", kVersion},
                                                  {"error", "설치한 뒤에도 버전이 " + std::string(kVersion) + "이에요 (" +
                                                                expected + "이어야 해요)"}})
                                      .c_str());
      return 1;
    }
    platform::print_out("%s\n", to_compact(Json{{"result", "installed"}, {"version", kVersion}}).c_str());
    return 0;
  }
  CliApp app(print_event_line);
  Result<fs::path> target = cli_update_target();
  // The window launcher updates itself and may be newer than this program: the feed is read against
  // the version its file carries (a launcher without one is taken to be this program's version).
  UpdateOutcome outcome =
      target ? run_launcher_update(app, *target, version_stamped_in(*target).value_or(kVersion))
             : UpdateOutcome{UpdateResult::kCheckFailed, "", target.error()};
  Json line = Json::object();
  line["result"] = result_name(outcome.result);
  if (!outcome.version.empty()) line["version"] = outcome.version;
  if (!outcome.error.empty()) line["error"] = outcome.error;
  platform::print_out("%s\n", to_compact(line).c_str());
  const bool fine = outcome.result == UpdateResult::kUpToDate || outcome.result == UpdateResult::kInstalled ||
                    outcome.result == UpdateResult::kPackageManaged;
  return fine ? 0 : 1;
}

}  // namespace

void note_restarted_by_update() { restarted_by_update = true; }

CliVerb self_update_verb() { return {"self-update", "self-update", self_update}; }

}  // namespace ombrax
