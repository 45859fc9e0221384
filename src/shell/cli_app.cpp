#include "shell/cli_app.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/console.h"
#include "shell/commands.h"

namespace ombrax {

CliApp::CliApp(EventSink sink) : sink_(std::move(sink)) {}

void CliApp::emit_event(const std::string& name, const Json& payload) {
  std::lock_guard<std::mutex> lock(mu_);
  if (sink_) sink_(name, payload);
}

void CliApp::spawn(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(tasks_mu_);
  tasks_.emplace_back([task = std::move(task)]() {
    try {
      task();
    } catch (...) {
    }
  });
}

void CliApp::quit(int code) {
  std::fflush(stdout);
  std::_Exit(code);
}

void CliApp::wait_idle() {
  // Tasks may start further tasks, so keep going until a round finds none.
  for (;;) {
    std::vector<std::thread> round;
    {
      std::lock_guard<std::mutex> lock(tasks_mu_);
      round.swap(tasks_);
    }
    if (round.empty()) return;
    for (std::thread& t : round) t.join();
  }
}

Result<Json> call_command(CliApp& app, const std::string& name, const Json& args) {
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto future = answer->get_future();
  dispatch(command_table(), app, name, args,
           [answer](const Result<Json>& r) { answer->set_value(r); });
  Result<Json> result = future.get();
  app.wait_idle();
  return result;
}

void print_event_line(const std::string& name, const Json& payload) {
  Json line = Json::object();
  line["event"] = name;
  line["payload"] = payload;
  platform::write_stdout(to_compact(line) + "\n");
  std::fflush(stdout);
}

}  // namespace ombrax
