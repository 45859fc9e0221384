// The wait iterates the default GLib main context, where the single-instance guard attaches its
// hand-over source; SIGINT and SIGTERM are GLib sources for the duration.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <mutex>
#include <optional>

#include "platform/console_wait.h"

namespace ombrax::platform {
namespace {

std::mutex wait_mu;
bool waiting = false;               // a wait is in progress
bool stop_pending = false;          // a stop asked for before the wait began
std::optional<WaitEnd> ended;       // how the wait in progress ends, once decided

// Decides the end unless another came first and wakes the waiting thread. Any thread.
void finish(WaitEnd why) {
  {
    std::lock_guard<std::mutex> lock(wait_mu);
    if (!waiting) {
      if (why == WaitEnd::kStopped) stop_pending = true;
      return;
    }
    if (ended) return;
    ended = why;
  }
  // Returns a blocked iteration at once, or makes the next one not block.
  g_main_context_wakeup(nullptr);
}

gboolean on_timeout(gpointer) {
  finish(WaitEnd::kTimedOut);
  return G_SOURCE_REMOVE;
}

gboolean on_signal(gpointer) {
  finish(WaitEnd::kInterrupted);
  return G_SOURCE_CONTINUE;
}

std::optional<WaitEnd> decided() {
  std::lock_guard<std::mutex> lock(wait_mu);
  return ended;
}

}  // namespace

WaitEnd run_console_wait(std::chrono::milliseconds limit) {
  {
    std::lock_guard<std::mutex> lock(wait_mu);
    waiting = true;
    ended.reset();
    if (stop_pending) ended = WaitEnd::kStopped;
    stop_pending = false;
  }
  // Sources of our own, destroyed whether or not they fired.
  GSource* sources[] = {g_timeout_source_new(static_cast<guint>(limit.count())), g_unix_signal_source_new(SIGINT),
                        g_unix_signal_source_new(SIGTERM)};
  g_source_set_callback(sources[0], on_timeout, nullptr, nullptr);
  g_source_set_callback(sources[1], on_signal, nullptr, nullptr);
  g_source_set_callback(sources[2], on_signal, nullptr, nullptr);
  for (GSource* s : sources) g_source_attach(s, nullptr);
  std::optional<WaitEnd> end;
  while (!(end = decided())) g_main_context_iteration(nullptr, TRUE);
  // Destroying the last source of a signal gives the signal back its default handling.
  for (GSource* s : sources) {
    g_source_destroy(s);
    g_source_unref(s);
  }
  std::lock_guard<std::mutex> lock(wait_mu);
  waiting = false;
  return *end;
}

void stop_console_wait() { finish(WaitEnd::kStopped); }

}  // namespace ombrax::platform
