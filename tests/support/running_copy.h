// A real process started from a copy of /bin/sleep placed at a chosen path, standing in for a running
// game; killed and reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Any real process: `argv` (the first a program path) run in `cwd` with the test's environment plus
// `env` (NAME=value), as the user `uid` when given (root only), in a session of its own when asked.
// Waits until the program runs; killed with everything it started and reaped when the object goes.
struct ProcessPlan {
  std::vector<std::string> argv = {};
  std::filesystem::path cwd = {};
  std::vector<std::string> env = {};
  int uid = -1;
  bool new_session = false;
};

class RunningProcess {
 public:
  explicit RunningProcess(const ProcessPlan& plan);
  ~RunningProcess();
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True once the process has ended (reaped here), waiting up to two seconds.
  bool ended();

 private:
  pid_t pid_ = -1;
};

// A script game as a shell runs it: "/bin/sh SCRIPT" with the script and the working folder inside
// `folder`; the shell's own program file lies elsewhere.
ProcessPlan script_game(const std::filesystem::path& folder);

}  // namespace ombrax
