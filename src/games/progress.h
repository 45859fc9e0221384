// What a running install or repair job reports about itself, and the sink its phases report to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ombrax {

// One "game-progress" report without the game id; the meaning of the numbers depends on the phase
// ("check", "download", "apply", "done", "error").
struct Progress {
  std::string phase;
  uint64_t done = 0;
  uint64_t total = 0;
  uint64_t files_done = 0;
  uint64_t files_total = 0;
  std::string message;
};

// The answer of a job that was asked to stop (cancel_game, Ctrl-C of the command line): what it
// staged stays for the next job. The page compares for it.
inline constexpr const char* kJobCancelled = "cancelled";

// Receives every report of one job, from the job's own thread.
using ProgressSink = std::function<void(const Progress&)>;

}  // namespace ombrax
