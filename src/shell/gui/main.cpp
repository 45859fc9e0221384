// The windowed launcher's entry point: assembles the application in its fixed order and runs the
// event loop until the process is asked to end.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/self_install.h"
#include "platform/single_instance.h"
#include "platform/web_window.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "shell/config_build.h"
#include "shell/gui/gui_app.h"
#include "shell/gui/main_window.h"
#include "shell/gui/setup_hook.h"
#include "shell/links.h"

namespace {

// Start-up failures end the process at once; there is no window yet to show them in.
[[noreturn]] void fail_start(const std::string& error) {
  std::fprintf(stderr, "OMBRAX 런처를 시작할 수 없어요: %s\n", error.c_str());
  std::fflush(stderr);
  std::abort();
}

void check(const ombrax::Status& status) {
  if (!status) fail_start(status.error());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> original_args(argv, argv + argc);
  // Read (and cleared) before any thread exists: the environment is not safe to change later.
  const bool restarted_by_update = ombrax::platform::take_update_restart_mark();

  // The single-instance guard comes first: a second launcher hands its arguments over and leaves
  // with code 0 before any window or toolkit exists.
  ombrax::platform::InstanceClaim instance =
      ombrax::platform::claim_single_instance(ombrax::config().app_id, original_args);
  if (!instance.first) return 0;
  std::vector<std::string> start_links = ombrax::start_links(original_args);

  (void)ombrax::command_table();

  check(ombrax::platform::init_event_loop(argc, argv));
  ombrax::GuiApp app(std::move(original_args));

  check(ombrax::open_main_window(app));
  if (instance.guard) {
    instance.guard->listen(
        [&app](const std::vector<std::string>& args, const std::string& cwd) {
          ombrax::on_second_instance(app, args, cwd);
        },
        // The later start's token lets the desktop raise the window it is about to show.
        [](const std::string& token) { ombrax::platform::set_web_window_activation_token(token); });
  }
  check(ombrax::run_setup_hook(app, std::move(start_links), restarted_by_update));

  // Logout, shutdown or a service manager end the launcher like the tray's "종료".
  ombrax::platform::on_termination_request([&app] { app.quit(0); });

#if OMBRAX_DEV_OVERRIDES
  // Tests observe the page through this file instead of driving the browser.
  if (const char* dump = std::getenv("OMBRAX_AUTOMATION_DUMP"); dump != nullptr && *dump != '\0') {
    ombrax::platform::start_page_state_dump(dump);
  }
#endif

  app.finish(ombrax::platform::run_event_loop());
}
