// The command line's wait for another process: the calling thread dispatches the events that the
// single-instance guard delivers hand-overs through, until told to stop, a time limit passes or the
// user interrupts.
#pragma once

#include <chrono>

namespace ombrax::platform {

enum class WaitEnd {
  kStopped,      // stop_console_wait was called
  kTimedOut,     // the limit passed
  kInterrupted,  // Ctrl-C or a termination request (SIGINT, SIGTERM on Linux)
};

// Dispatches events on the calling thread (on Linux the default GLib main context, where the guard's
// listen() delivers) until one of the ends above. While it runs, Ctrl-C ends the wait instead of the
// process; the usual handling is back once it returns. One wait at a time.
WaitEnd run_console_wait(std::chrono::milliseconds limit);

// Ends the running wait with kStopped; a request made before the wait starts ends it at once. Any
// thread, including a hand-over callback on the waiting thread.
void stop_console_wait();

}  // namespace ombrax::platform
