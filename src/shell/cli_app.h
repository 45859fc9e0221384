// The application handle of the command-line tool: no window; events go to a sink (JSON lines by
// default); background commands run on their own threads and the caller waits for the answer.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "util/json.h"
#include "util/result.h"

namespace ombrax {

using EventSink = std::function<void(const std::string& name, const Json& payload)>;

class CliApp : public App {
 public:
  explicit CliApp(EventSink sink);
  ~CliApp() override { wait_idle(); }
  void emit_event(const std::string& name, const Json& payload) override;
  void show_main_window() override {}
  void hide_main_window() override {}
  void spawn(std::function<void()> task) override;
  void quit(int code) override;
  void restart() override {}

  // Waits until every spawned task has ended and its thread is gone (joined, not just finished, so
  // per-thread library state is released before the process exits).
  void wait_idle();

 private:
  EventSink sink_;
  std::mutex mu_;  // serialises sink calls
  std::mutex tasks_mu_;
  std::vector<std::thread> tasks_;
};

// Runs one command through the command table and waits for its answer.
Result<Json> call_command(CliApp& app, const std::string& name, const Json& args);

// Writes one line {"event":NAME,"payload":VALUE} to standard output.
void print_event_line(const std::string& name, const Json& payload);

}  // namespace ombrax
