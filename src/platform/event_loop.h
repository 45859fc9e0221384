// The main thread's event loop of the windowed launcher: start-up of the toolkit, posting work to the
// loop from any thread, running it and ending it with an exit code.
#pragma once

#include <functional>

#include "util/result.h"

namespace ombrax::platform {

// Connects to the display and prepares the toolkit. Main thread, once, before anything else here.
Status init_event_loop(int& argc, char**& argv);

// Runs `task` on the main thread: at once when called there, otherwise on a later loop turn.
// Any thread.
void post_to_event_loop(std::function<void()> task);

// Runs the loop until quit_event_loop; returns the exit code it was given. Main thread.
int run_event_loop();

// Asks the running loop to end with `code`. Any thread; the last request wins.
void quit_event_loop(int code);

// Calls `handler` on the main thread when the session asks the process to end (SIGTERM, SIGINT on
// Linux: logout, shutdown, a service manager).
void on_termination_request(std::function<void()> handler);

}  // namespace ombrax::platform
