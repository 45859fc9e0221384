#include "support/running_copy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/processes.h"

namespace fs = std::filesystem;

namespace ombrax {

RunningCopy::RunningCopy(const fs::path& exe) {
  fs::create_directories(exe.parent_path());
  fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
  pid_ = fork();
  if (pid_ == 0) {
    execl(exe.c_str(), exe.c_str(), "120", static_cast<char*>(nullptr));
    _exit(127);
  }
  const fs::path real = fs::canonical(exe);
  for (int i = 0; i < 500; ++i) {
    for (const platform::ProcessInfo& p : platform::list_processes()) {
      if (p.pid == pid_ && p.exe == real) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the copy at " << exe << " did not start";
}

RunningCopy::~RunningCopy() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

}  // namespace ombrax
