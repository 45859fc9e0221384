// Process listing from /proc: each numeric entry's "exe" link names its program file.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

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

}  // namespace

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* entry = ::readdir(dir)) {
    if (!all_digits(entry->d_name)) continue;
    const std::string link = std::string("/proc/") + entry->d_name + "/exe";
    char buf[4096];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf) - 1);
    if (n <= 0) continue;  // kernel threads, vanished processes, other users' processes
    std::string exe(buf, static_cast<size_t>(n));
    // A program file removed while running is reported with this suffix; its folder is what counts.
    if (exe.size() > kDeletedSuffix.size() && exe.ends_with(kDeletedSuffix)) {
      exe.resize(exe.size() - kDeletedSuffix.size());
    }
    out.push_back(ProcessInfo{std::atoi(entry->d_name), fs::path(exe)});
  }
  ::closedir(dir);
  return out;
}

bool path_is_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) p = fs::absolute(path).lexically_normal();
  fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) f = fs::absolute(folder).lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi) {
    if (fi->empty()) continue;  // a trailing separator leaves an empty last component
    if (pi == p.end() || *pi != *fi) return false;
    ++pi;
  }
  return true;
}

}  // namespace ombrax::platform
