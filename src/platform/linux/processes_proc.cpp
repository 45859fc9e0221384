// Process listing from /proc: each numeric entry's "exe" and "cwd" links and its "maps" name what a
// process runs and uses.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/processes.h"

namespace fs = std::filesystem;

namespace ombrax::platform {
namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

bool all_digits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// A file removed while in use is reported with this suffix; where it was is what counts.
std::string without_deleted_suffix(std::string path) {
  if (path.size() > kDeletedSuffix.size() && path.ends_with(kDeletedSuffix)) {
    path.resize(path.size() - kDeletedSuffix.size());
  }
  return path;
}

std::optional<std::string> read_link(const std::string& link) {
  char buf[4096];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(buf)) return std::nullopt;
  return without_deleted_suffix(std::string(buf, static_cast<size_t>(n)));
}

// The numeric entries of /proc.
std::vector<int> all_pids() {
  std::vector<int> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* entry = ::readdir(dir)) {
    if (all_digits(entry->d_name)) out.push_back(std::atoi(entry->d_name));
  }
  ::closedir(dir);
  return out;
}

std::string proc_dir(int pid) { return "/proc/" + std::to_string(pid); }

// The kernel reports absolute paths with links resolved, so a text comparison against the folder
// made canonical once is exact and cheap enough for every mapping of every process.
bool text_inside(std::string_view path, std::string_view folder) {
  if (folder.empty() || !path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

std::string canonical_text(const fs::path& folder) {
  std::error_code ec;
  fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) f = fs::absolute(folder).lexically_normal();
  std::string s = f.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool owned_by_me(int pid) {
  struct stat st {};
  return ::stat(proc_dir(pid).c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// Field 6 of /proc/PID/stat; the command name before it is in parentheses and may hold anything.
std::optional<long> session_of(int pid) {
  Result<std::string> text = read_whole_file(proc_dir(pid) + "/stat");
  if (!text) return std::nullopt;
  const size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text->substr(close + 1));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  if (!(rest >> state >> ppid >> pgrp >> session)) return std::nullopt;
  return session;
}

bool maps_inside(int pid, std::string_view folder) {
  std::ifstream in(proc_dir(pid) + "/maps");
  std::string line;
  while (std::getline(in, line)) {
    // address perms offset dev inode, then the path (which may hold spaces) for file mappings.
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    if (text_inside(without_deleted_suffix(line.substr(slash)), folder)) return true;
  }
  return false;
}

}  // namespace

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  for (int pid : all_pids()) {
    // Kernel threads, vanished processes and hidden processes of other users have no readable link.
    if (std::optional<std::string> exe = read_link(proc_dir(pid) + "/exe")) out.push_back(ProcessInfo{pid, *exe});
  }
  return out;
}

bool same_file_name(const fs::path& a, const fs::path& b) { return a == b; }

std::vector<int> processes_using(const fs::path& folder) {
  const std::string f = canonical_text(folder);
  const int me = ::getpid();
  const std::optional<long> my_session = session_of(me);
  const std::optional<std::string> my_cwd = read_link("/proc/self/cwd");
  std::vector<int> out;
  for (int pid : all_pids()) {
    // Root sees every user's processes; another user's game is not ours to count or to stop.
    if (pid == me || !owned_by_me(pid)) continue;
    const std::string dir = proc_dir(pid);
    const std::optional<std::string> exe = read_link(dir + "/exe");
    if (exe && text_inside(*exe, f)) {
      out.push_back(pid);
      continue;
    }
    if (maps_inside(pid, f)) {
      out.push_back(pid);
      continue;
    }
    const std::optional<std::string> cwd = read_link(dir + "/cwd");
    if (!cwd || !text_inside(*cwd, f)) continue;
    // Started from inside the folder, the launcher hands its working folder to its own helpers;
    // a game it starts runs in a session of its own.
    if (my_cwd && *cwd == *my_cwd && my_session && session_of(pid) == my_session) continue;
    out.push_back(pid);
  }
  return out;
}

std::vector<int> wine_prefix_processes(const fs::path& prefix) {
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  // The wineserver of a prefix works in a folder named after the prefix's device and inode.
  char server[64];
  std::snprintf(server, sizeof(server), "server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::set<int> found;
  for (int pid : processes_using(prefix)) found.insert(pid);
  for (int pid : all_pids()) {
    if (pid == ::getpid() || !owned_by_me(pid)) continue;
    const std::optional<std::string> cwd = read_link(proc_dir(pid) + "/cwd");
    if (cwd && fs::path(*cwd).filename() == server) found.insert(pid);
  }
  return {found.begin(), found.end()};
}

void end_processes(const std::vector<int>& pids) {
  for (int pid : pids) {
    if (pid > 0) ::kill(pid, SIGKILL);
  }
}

}  // namespace ombrax::platform
