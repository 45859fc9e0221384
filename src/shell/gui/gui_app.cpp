#include "shell/gui/gui_app.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/event_loop.h"
#include "platform/self_install.h"
#include "platform/tray.h"
#include "platform/web_window.h"
#include "shell/self_update.h"

namespace ombrax {

GuiApp::GuiApp(std::vector<std::string> argv) : argv_(std::move(argv)) {}

void GuiApp::emit_event(const std::string& name, const Json& payload) {
  platform::post_to_event_loop([name, payload] { platform::emit_page_event(name, payload); });
}

void GuiApp::show_main_window() { platform::post_to_event_loop([] { platform::show_web_window(); }); }

void GuiApp::hide_main_window() {
  // Without a tray host the hidden window could not be brought back from the desktop: it stays.
  platform::post_to_event_loop([] {
    if (platform::tray_host_present()) platform::hide_web_window();
  });
}

void GuiApp::spawn(std::function<void()> task) {
  std::thread([task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // A task's failure is its own business; it must not take the launcher down.
    }
  }).detach();
}

void GuiApp::quit(int code) { platform::quit_event_loop(code); }

void GuiApp::restart() {
  restart_requested_.store(true);
  platform::quit_event_loop(0);
}

void GuiApp::finish(int code) {
  // A download still running ends with the process: its staging file goes now, not at a later start.
  remove_update_staging_file();
  std::fflush(stdout);
  std::fflush(stderr);
  if (restart_requested_.load()) {
    // The executable's path as it is now: after an update /proc/self/exe still names the old,
    // unlinked file, while the path holds the new launcher.
    Result<std::filesystem::path> exe = launcher_executable_path();
    platform::restart_after_update(exe ? *exe : std::filesystem::path("/proc/self/exe"), argv_);
  }
  // Detached tasks may still be running; static destructors must not pull state from under them.
  std::_Exit(code);
}

}  // namespace ombrax
