// The process-wide set of game ids that have an install or repair job running.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace ombrax {

// Inserts the id; false when it is already present. The lock is held for the insert only.
bool busy_admit(const std::string& id);

// Removes the id (no-op when absent).
void busy_remove(const std::string& id);

// Membership test under the same lock.
bool is_busy(const std::string& id);

// The running job's cancel request: set by busy_cancel, read by the job between steps and while it
// transfers. Each admission gets a fresh one; nothing for an id that is not admitted.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
CancelFlag busy_cancel_flag(const std::string& id);

// Asks the job of `id` in this process to stop; false when none runs.
bool busy_cancel(const std::string& id);

// Removes the id when it goes out of scope, whatever way the job ends.
class BusyGuard {
 public:
  explicit BusyGuard(std::string id) : id_(std::move(id)) {}
  ~BusyGuard() { busy_remove(id_); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::string id_;
};

}  // namespace ombrax
