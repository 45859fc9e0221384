#include "support/running_copy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/processes.h"

namespace fs = std::filesystem;

extern char** environ;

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

RunningProcess::RunningProcess(const ProcessPlan& plan) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.insert(env.end(), plan.env.begin(), plan.env.end());
  pid_ = fork();
  if (pid_ == 0) {
    std::vector<char*> argv, envp;
    for (const std::string& a : plan.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // A group of its own either way, so that whatever it starts goes with it.
    if (plan.new_session) {
      setsid();
    } else {
      setpgid(0, 0);
    }
    if (chdir(plan.cwd.c_str()) != 0) _exit(126);
    if (plan.uid >= 0 && (setgid(plan.uid) != 0 || setuid(plan.uid) != 0)) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Running once its program file is the one asked for (before the exec it is the test's own).
  const fs::path want = fs::canonical(plan.argv[0]);
  const fs::path link = "/proc/" + std::to_string(pid_) + "/exe";
  for (int i = 0; i < 500; ++i) {
    std::error_code ec;
    if (fs::read_symlink(link, ec) == want) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << plan.argv[0] << " did not start";
}

RunningProcess::~RunningProcess() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool RunningProcess::ended() {
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

ProcessPlan script_game(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path script = folder / "start.sh";
  // Short sleeps, so a child left behind when the shell is killed ends on its own at once.
  std::ofstream(script) << "while :; do sleep 0.2; done\n";
  return ProcessPlan{{"/bin/sh", script.string()}, folder, {}};
}

}  // namespace ombrax
