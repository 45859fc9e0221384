// One job's progress: a byte counter and a file counter that every path of the job adds to, sampled
// on a timer of its own, so events keep coming while a large file arrives or is hashed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "games/progress.h"

namespace ombrax {

class ProgressMeter {
 public:
  // Sampling gap: no two events of one phase are closer than 150 ms, and while the counters move an
  // event follows within about this gap (well under a second).
  static constexpr std::chrono::milliseconds kSampleGap{200};
  static constexpr std::chrono::milliseconds kMinGap{150};

  explicit ProgressMeter(ProgressSink sink);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // Starts a phase ("check" or "download") with its totals and counters at the given values; its
  // first event goes out at once, later ones from the sampling thread whenever the counters changed.
  void begin(const std::string& phase, uint64_t total, uint64_t files_total, uint64_t done = 0,
             uint64_t files_done = 0);
  // Ends the phase: no event of it is sent after this returns.
  void end();

  // From any thread.
  void add_bytes(uint64_t n) { bytes_.fetch_add(n, std::memory_order_relaxed); }
  void add_files(uint64_t n) { files_.fetch_add(n, std::memory_order_relaxed); }
  std::atomic<uint64_t>& byte_counter() { return bytes_; }
  uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  uint64_t files() const { return files_.load(std::memory_order_relaxed); }

  // Sends one event now, outside the phase's sampling (the phases without counters).
  void send(const Progress& p);

 private:
  void run();
  void sample_locked();

  ProgressSink sink_;
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> files_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string phase_;  // empty between phases
  uint64_t total_ = 0;
  uint64_t files_total_ = 0;
  uint64_t sent_bytes_ = 0;
  uint64_t sent_files_ = 0;
  std::chrono::steady_clock::time_point sent_at_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ombrax
