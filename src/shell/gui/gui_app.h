// The application handle of the windowed launcher: events go to the page of the window "main",
// window requests and the end of the process go through the main thread's event loop, background
// tasks run on their own threads.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace ombrax {

class GuiApp : public App {
 public:
  // `argv` is the process's original command line, used again by restart().
  explicit GuiApp(std::vector<std::string> argv);

  void emit_event(const std::string& name, const Json& payload) override;
  void show_main_window() override;
  void hide_main_window() override;
  void spawn(std::function<void()> task) override;
  void quit(int code) override;
  void restart() override;

  // Called once the event loop has returned with `code`: starts the launcher again if restart()
  // asked for it (falling back to exiting with `code` if that fails), else ends the process.
  [[noreturn]] void finish(int code);

 private:
  std::vector<std::string> argv_;
  std::atomic<bool> restart_requested_{false};
};

}  // namespace ombrax
