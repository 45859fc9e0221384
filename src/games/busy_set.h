// The process-wide set of game ids that have an install or repair job running.
#pragma once

#include <string>

namespace ombrax {

// Inserts the id; false when it is already present. The lock is held for the insert only.
bool busy_admit(const std::string& id);

// Removes the id (no-op when absent).
void busy_remove(const std::string& id);

// Membership test under the same lock.
bool is_busy(const std::string& id);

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
