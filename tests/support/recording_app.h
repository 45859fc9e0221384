// An application handle that records what modules ask of it, for tests of code that talks to the
// window and the page. Background tasks are kept, not run, unless run_tasks is set.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/app.h"

namespace ombrax {

class RecordingApp : public App {
 public:
  explicit RecordingApp(bool run_tasks = false) : run_tasks_(run_tasks) {}
  ~RecordingApp() override { join(); }

  void emit_event(const std::string& name, const Json& payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    events.emplace_back(name, payload);
  }
  void show_main_window() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++shows;
  }
  void hide_main_window() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++hides;
  }
  void spawn(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++spawned;
    if (run_tasks_) threads_.emplace_back(std::move(task));
  }
  void quit(int code) override { quit_code = code; }
  void restart() override { ++restarts; }

  // Waits for every task started so far.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  std::vector<std::pair<std::string, Json>> events_snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    return events;
  }

  std::vector<std::pair<std::string, Json>> events;
  int shows = 0;
  int hides = 0;
  int spawned = 0;
  int quit_code = -1;
  int restarts = 0;

 private:
  bool run_tasks_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

}  // namespace ombrax
