#include "games/busy_set.h"

#include <mutex>
#include <map>

namespace ombrax {
namespace {

std::mutex& busy_mutex() {
  static std::mutex mu;
  return mu;
}

// Admitted ids with their cancel requests.
std::map<std::string, CancelFlag>& busy_ids() {
  static std::map<std::string, CancelFlag> ids;
  return ids;
}

}  // namespace

bool busy_admit(const std::string& id) {
  std::lock_guard<std::mutex> lock(busy_mutex());
  return busy_ids().emplace(id, std::make_shared<std::atomic<bool>>(false)).second;
}

void busy_remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(busy_mutex());
  busy_ids().erase(id);
}

bool is_busy(const std::string& id) {
  std::lock_guard<std::mutex> lock(busy_mutex());
  return busy_ids().count(id) != 0;
}

}  // namespace ombrax

namespace ombrax {

CancelFlag busy_cancel_flag(const std::string& id) {
  std::lock_guard<std::mutex> lock(busy_mutex());
  auto it = busy_ids().find(id);
  return it == busy_ids().end() ? nullptr : it->second;
}

bool busy_cancel(const std::string& id) {
  std::lock_guard<std::mutex> lock(busy_mutex());
  auto it = busy_ids().find(id);
  if (it == busy_ids().end()) return false;
  it->second->store(true);
  return true;
}

}  // namespace ombrax
