/*
 * Starts copies of the running test program and follows them by polling the process list, up to
 * 600 times at 50 ms intervals, or about 30 seconds of waiting.
 */
#include "sleeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/link_scheme.h"
#include "platform/processes.h"
#include "platform/spawn.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace ombrax {

int start_sleeper(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  const fs::path exe = folder / path_from_utf8(name);
  fs::copy_file(platform::current_executable(), exe, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(platform::spawn_detached(exe, {"--sleep"}, folder).ok());
  for (int i = 0; i < 600; ++i) {
    for (const platform::ProcessInfo& p : platform::list_processes()) {
      // The new process is recognised by its image file; the copy's own path keeps it apart from
      // the test program that started it.
      if (fs::equivalent(p.exe, exe)) return p.pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

bool gone(int pid) {
  for (int i = 0; i < 600; ++i) {
    bool seen = false;
    for (const platform::ProcessInfo& p : platform::list_processes()) seen = seen || p.pid == pid;
    if (!seen) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace ombrax
