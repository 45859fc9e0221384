// The single-instance rule: the first launcher process of a user owns a per-user endpoint; a later
// start hands its working directory and arguments to it and leaves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombrax::platform {

// Called in the first process, on the thread that runs the main loop, once per hand-over.
using HandoverFn = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

// Held by the first process for its whole life; dropping it gives up the endpoint.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  // Starts accepting hand-overs on the default GLib main context.
  virtual void listen(HandoverFn on_handover) = 0;
};

struct InstanceClaim {
  bool first = false;                    // this process goes on as the launcher
  std::unique_ptr<InstanceGuard> guard;  // the endpoint, when one could be made
  bool handed_over = false;              // second process: whether the first took the arguments
};

// Decides first or second process for `app_id`. A second process looks for the endpoint up to 40
// times, 25 ms apart, sends its working directory and arguments (program path first), waits at most
// 10 s for the first to take them, and returns with no guard: the caller then exits with code 0.
InstanceClaim claim_single_instance(const std::string& app_id, const std::vector<std::string>& args);

}  // namespace ombrax::platform
