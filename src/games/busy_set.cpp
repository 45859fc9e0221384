#include "games/busy_set.h"

#include <mutex>
#include <set>

namespace ombrax {
namespace {

std::mutex& busy_mutex() {
  static std::mutex mu;
  return mu;
}

std::set<std::string>& busy_ids() {
  static std::set<std::string> ids;
  return ids;
}

}  // namespace

bool busy_admit(const std::string& id) {
  std::lock_guard<std::mutex> lock(busy_mutex());
  return busy_ids().insert(id).second;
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
