// The wait on Windows: the single-instance guard delivers hand-overs on its own window thread, so
// this thread only sleeps until stopped, timed out or interrupted (Ctrl-C, Ctrl-Break, console close).
#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/console_wait.h"

namespace ombrax::platform {
namespace {

std::mutex wait_mu;
std::condition_variable wake;
bool waiting = false;
bool stop_pending = false;
std::optional<WaitEnd> ended;

void finish(WaitEnd why) {
  std::lock_guard<std::mutex> lock(wait_mu);
  if (!waiting) {
    if (why == WaitEnd::kStopped) stop_pending = true;
    return;
  }
  if (!ended) ended = why;
  wake.notify_all();
}

BOOL WINAPI on_console_event(DWORD) {
  finish(WaitEnd::kInterrupted);
  return TRUE;  // handled: the wait ends instead of the process
}

}  // namespace

WaitEnd run_console_wait(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(wait_mu);
  if (stop_pending) {
    stop_pending = false;
    return WaitEnd::kStopped;
  }
  waiting = true;
  ended.reset();
  lock.unlock();
  SetConsoleCtrlHandler(&on_console_event, TRUE);
  lock.lock();
  if (!wake.wait_for(lock, limit, [] { return ended.has_value(); })) ended = WaitEnd::kTimedOut;
  const WaitEnd why = *ended;
  waiting = false;
  ended.reset();
  lock.unlock();
  SetConsoleCtrlHandler(&on_console_event, FALSE);
  return why;
}

void stop_console_wait() { finish(WaitEnd::kStopped); }

}  // namespace ombrax::platform
