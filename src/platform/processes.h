// The running processes of this machine, as far as this user may see them.
#pragma once

#include <filesystem>
#include <vector>

namespace ombrax::platform {

struct ProcessInfo {
  int pid = 0;
  // The program file the process runs, as the system reports it (links resolved). A program file
  // deleted or replaced since it was started is still reported under its old path.
  std::filesystem::path exe;
};

// Every process whose program file can be read; processes of other users that the system hides are
// left out. Never fails: an unreadable process table gives an empty list.
std::vector<ProcessInfo> list_processes();

// True when `path` lies inside `folder` (or is it), compared component by component after both are
// made absolute and normal.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace ombrax::platform
