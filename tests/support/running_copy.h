// A real process started from a copy of /bin/sleep placed at a chosen path, standing in for a running
// game; killed and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace ombrax {

class RunningCopy {
 public:
  // Copies /bin/sleep to `exe` (making folders), starts it and waits until it runs from there.
  explicit RunningCopy(const std::filesystem::path& exe);
  ~RunningCopy();
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace ombrax
