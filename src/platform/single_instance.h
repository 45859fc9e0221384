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

// Called just before HandoverFn, on the same thread, when the later start brought an activation
// token from its environment (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID): the desktop raises a
// window presented with it.
using ActivationFn = std::function<void(const std::string& token)>;

// Held by the first process for its whole life; dropping it gives up the endpoint.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
  // Starts accepting hand-overs on the default GLib main context. Each connection is read on a
  // thread of its own, so a slow or idle peer never holds up the main loop.
  virtual void listen(HandoverFn on_handover, ActivationFn on_activation = {}) = 0;
};

struct InstanceClaim {
  bool first = false;                    // this process goes on as the launcher
  std::unique_ptr<InstanceGuard> guard;  // the endpoint, when one could be made
  bool handed_over = false;              // second process: whether the first took the arguments
};

// Decides first or second process for `app_id`. A second process looks for the endpoint up to 40
// times, 25 ms apart, sends its working directory and arguments (program path first), waits at most
// 10 s for the first to take them, and returns with no guard: the caller then exits with code 0.
// A second process also passes its activation token (see ActivationFn).
InstanceClaim claim_single_instance(const std::string& app_id, const std::vector<std::string>& args);

// The folder where the guard lives: `runtime_dir` ($XDG_RUNTIME_DIR) when it is an absolute path,
// else the first of TMP/ombrax-UID, TMP/ombrax-UID-1 ... TMP/ombrax-UID-15, and last CACHE/ombrax-UID
// (CACHE: the user's cache folder, which nobody else can take from them), that is a real folder of
// this user with mode 0700 (created so when missing); every process of the user walks the same list,
// so they meet in the same one. Empty only when none of them can be had.
std::string instance_folder(const char* runtime_dir, const std::string& tmp, const std::string& cache);

}  // namespace ombrax::platform
