#include "games/progress_meter.h"

#include <system_error>

namespace ombrax {

ProgressMeter::ProgressMeter(ProgressSink sink) : sink_(std::move(sink)) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without a thread the phases still report their start and end; nothing in between.
  }
}

ProgressMeter::~ProgressMeter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProgressMeter::begin(const std::string& phase, uint64_t total, uint64_t files_total, uint64_t done,
                          uint64_t files_done) {
  std::lock_guard<std::mutex> lock(mutex_);
  phase_ = phase;
  total_ = total;
  files_total_ = files_total;
  bytes_.store(done);
  files_.store(files_done);
  sent_bytes_ = done;
  sent_files_ = files_done;
  sent_at_ = std::chrono::steady_clock::now();
  if (sink_) sink_(Progress{phase_, done, total_, files_done, files_total_, ""});
}

void ProgressMeter::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  phase_.clear();
}

void ProgressMeter::send(const Progress& p) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sink_) sink_(p);
}

void ProgressMeter::sample_locked() {
  if (phase_.empty()) return;
  const uint64_t bytes = bytes_.load(), files = files_.load();
  // Counters only grow; a reading below the last one sent (never expected) is not sent.
  if ((bytes == sent_bytes_ && files == sent_files_) || bytes < sent_bytes_ || files < sent_files_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - sent_at_ <= kMinGap) return;
  sent_at_ = now;
  sent_bytes_ = bytes;
  sent_files_ = files;
  if (sink_) sink_(Progress{phase_, bytes, total_, files, files_total_, ""});
}

void ProgressMeter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    wake_.wait_for(lock, kSampleGap, [this] { return stop_; });
    if (!stop_) sample_locked();
  }
}

}  // namespace ombrax
