#include "platform/event_loop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "platform/linux/gui/webkit_window.h"

namespace ombrax::platform {
namespace {

std::thread::id main_thread;
std::atomic<int> exit_code{0};
bool quit_before_run = false;  // main thread only

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean on_signal(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_CONTINUE;
}

// A display server may drop a connection before it is set up: Xvfb does when another client goes
// at the same moment, and a session that is still starting may not accept one yet. A failed open
// is tried again a few times before the start gives up (gtk_init_check opens the display anew).
constexpr int kDisplayTries = 5;
constexpr gulong kDisplayRetryMicroseconds = 100 * 1000;

bool display_named() {
  const char* x = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

Status init_event_loop(int& argc, char**& argv) {
  main_thread = std::this_thread::get_id();
  const webkit::GlOutOfWindow gl =
      webkit::software_rendering() ? webkit::keep_gl_out_of_window_process() : webkit::GlOutOfWindow{};
  bool opened = false;
  for (int attempt = 1; !(opened = gtk_init_check(&argc, &argv)); ++attempt) {
    if (attempt == kDisplayTries || !display_named()) break;
    g_usleep(kDisplayRetryMicroseconds * static_cast<gulong>(attempt));
  }
  webkit::after_display_open(gl);
  if (!opened) return Err{"화면(디스플레이)에 연결할 수 없어요"};
  return ok_status();
}

void post_to_event_loop(std::function<void()> task) {
  if (std::this_thread::get_id() == main_thread) {
    task();
    return;
  }
  // g_main_context_invoke could run the task on this thread while the main thread does not hold
  // the context (before the loop starts); an idle source always runs on the loop's thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(task)),
                  delete_posted);
}

int run_event_loop() {
  if (!quit_before_run) gtk_main();
  return exit_code.load();
}

void quit_event_loop(int code) {
  exit_code.store(code);
  post_to_event_loop([] {
    if (gtk_main_level() > 0) {
      gtk_main_quit();
    } else {
      quit_before_run = true;
    }
  });
}

void on_termination_request(std::function<void()> handler) {
  auto* shared = new std::function<void()>(std::move(handler));  // lives as long as the process
  g_unix_signal_add(SIGTERM, on_signal, shared);
  g_unix_signal_add(SIGINT, on_signal, shared);
}

}  // namespace ombrax::platform
