#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/self_install.h"

extern char** environ;

namespace fs = std::filesystem;

namespace ombrax::platform {
namespace {

// The mark a restart after an update leaves in the new process's environment.
constexpr const char* kRestartMark = "OMBRAX_RESTARTED_BY_UPDATE";

std::string os_error(int err) { return std::strerror(err); }

std::string staging_prefix(const fs::path& executable) { return "." + executable.filename().string() + ".update-"; }

// Flushes a folder's entries so a rename inside it survives a crash.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool can_replace_executable(const fs::path& executable) {
  std::error_code ec;
  const fs::path real = fs::canonical(executable, ec);
  if (ec) return false;
  const std::string text = real.string();
  for (std::string_view system : {"/usr/", "/bin/", "/sbin/", "/opt/", "/snap/"}) {
    if (text.starts_with(system)) return false;
  }
  return ::access(real.parent_path().c_str(), W_OK | X_OK) == 0;
}

void remove_stale_staged_packages(const fs::path& executable) {
  const std::string prefix = staging_prefix(executable);
  std::error_code ec;
  for (fs::directory_iterator it(executable.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    if (!path.filename().string().starts_with(prefix)) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    // A writer holds its lock until it installs or discards the file.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
    ::close(fd);
  }
}

Result<StagedPackage> create_staged_package(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  std::string name = (folder / (staging_prefix(executable) + "XXXXXX")).string();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Err{"런처 폴더에 쓸 수 없어요: " + os_error(errno)};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(name.c_str());
    return Err{"런처 폴더에 쓸 수 없어요: " + os_error(err)};
  }
  return StagedPackage{name, fd, {}};
}

Status write_staged_package(StagedPackage& package, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(package.fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{"받은 런처를 저장할 수 없어요: " + os_error(errno)};
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return ok_status();
}

Status finish_staged_package(StagedPackage& package) {
  if (::fsync(package.fd) != 0 || ::fchmod(package.fd, 0755) != 0) {
    return Err{"받은 런처를 저장할 수 없어요: " + os_error(errno)};
  }
  return ok_status();
}

Status install_staged_package(StagedPackage& package, const fs::path& executable) {
  if (::rename(package.path.c_str(), executable.c_str()) != 0) {
    return Err{"새 런처를 설치할 수 없어요: " + os_error(errno)};
  }
  package.path.clear();
  // Closed only now: the file is executed next, and Linux refuses to run a file open for writing.
  if (package.fd >= 0) ::close(package.fd);
  package.fd = -1;
  sync_folder(executable.parent_path());
  return ok_status();
}

void discard_staged_package(StagedPackage& package) {
  if (package.fd >= 0) ::close(package.fd);
  package.fd = -1;
  if (!package.path.empty()) ::unlink(package.path.c_str());
  package.path.clear();
}

// The package replaces the executable itself here: what restarts is what was verified.
std::string version_expected_after_update() { return {}; }

bool take_update_restart_mark() {
  const char* mark = std::getenv(kRestartMark);
  if (mark == nullptr) return false;
  ::unsetenv(kRestartMark);
  return true;
}

void restart_after_update(const fs::path& executable, const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  std::vector<char*> arg_ptrs;
  for (std::string& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  std::string mark = std::string(kRestartMark) + "=1";
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(std::string(kRestartMark) + "=")) env.push_back(*e);
  }
  env.push_back(mark.data());
  env.push_back(nullptr);
  ::execve(executable.c_str(), arg_ptrs.data(), env.data());
  // The link still leads to the image this process runs, even after its file was replaced.
  ::execve("/proc/self/exe", arg_ptrs.data(), env.data());
}

}  // namespace ombrax::platform
