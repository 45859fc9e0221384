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
// made absolute and normal (processes.cpp); components compare as same_file_name does.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// True when two names of entries in one folder name the same entry: byte for byte on Linux, ignoring
// case on Windows, as its file names do.
bool same_file_name(const std::filesystem::path& a, const std::filesystem::path& b);

// The processes of this user that run something from `folder`: their program file, working folder or
// any file mapped into their memory lies inside it. That finds a script run by an interpreter from
// elsewhere and a Windows game run by Wine as well as a program placed there. Never listed: the
// launcher itself, and processes of its own session that only share its working folder (its helpers,
// the shell it was started from). Never fails: what cannot be read is not listed.
std::vector<int> processes_using(const std::filesystem::path& folder);

// The processes of this user that belong to the Wine prefix `prefix`: those working or mapping files
// inside it, and the prefix's wineserver. Empty when no prefix is there.
std::vector<int> wine_prefix_processes(const std::filesystem::path& prefix);

// Ends each listed process at once, without letting it clean up; one that is gone already is skipped.
void end_processes(const std::vector<int>& pids);

}  // namespace ombrax::platform
