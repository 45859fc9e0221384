// Stand-in game processes for the Windows tests: copies of the test program that wait to be ended.
#pragma once

#include <filesystem>
#include <string>

namespace ombrax {

// A copy of this test program, started from `folder` under `name`, that waits to be ended; its
// process id once the process table shows it, else 0.
int start_sleeper(const std::filesystem::path& folder, const std::string& name);

// True once `pid` has left the process table (waits up to 30 s).
bool gone(int pid);

}  // namespace ombrax
