#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/self_install.h"

namespace fs = std::filesystem;

namespace ombrax::platform {
namespace {

std::string os_error(int err) { return std::strerror(err); }

// Flushes a folder's entries so a rename inside it survives a crash.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<StagedPackage> create_staged_package(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  std::string name = (folder / ("." + executable.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Err{"런처 폴더에 쓸 수 없어요: " + os_error(errno)};
  return StagedPackage{name, fd};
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
  int rc = ::close(package.fd);
  package.fd = -1;
  if (rc != 0) return Err{"받은 런처를 저장할 수 없어요: " + os_error(errno)};
  return ok_status();
}

Status install_staged_package(StagedPackage& package, const fs::path& executable) {
  if (::rename(package.path.c_str(), executable.c_str()) != 0) {
    return Err{"새 런처를 설치할 수 없어요: " + os_error(errno)};
  }
  package.path.clear();
  sync_folder(executable.parent_path());
  return ok_status();
}

void discard_staged_package(StagedPackage& package) {
  if (package.fd >= 0) ::close(package.fd);
  package.fd = -1;
  if (!package.path.empty()) ::unlink(package.path.c_str());
  package.path.clear();
}

}  // namespace ombrax::platform
