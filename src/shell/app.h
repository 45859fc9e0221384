// The application handle every native module receives: events to the page, the window "main",
// background tasks, and ending or restarting the process. The windowed launcher and the command
// line each provide one.
#pragma once

#include <functional>
#include <string>

#include "util/json.h"

namespace ombrax {

class App {
 public:
  virtual ~App() = default;

  // Sends a named event with a JSON payload to the page. Callable from any thread; failures are
  // dropped (an event with no listener is simply lost).
  virtual void emit_event(const std::string& name, const Json& payload) = 0;

  // Shows, restores and focuses the window "main"; each step's failure is ignored. Any thread.
  virtual void show_main_window() = 0;

  // Hides the window "main" (as its close button does). Any thread; failures are ignored.
  virtual void hide_main_window() = 0;

  // Runs a task off the main thread. Exceptions escaping the task are caught and dropped.
  virtual void spawn(std::function<void()> task) = 0;

  // Asks the event loop to end the process with this exit code.
  virtual void quit(int code) = 0;

  // Ends the event loop and starts a new launcher process with the same arguments.
  virtual void restart() = 0;
};

}  // namespace ombrax
