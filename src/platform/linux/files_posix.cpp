#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace ombrax::platform {
namespace {

Err errno_error(int err) { return Err{std::strerror(err)}; }

int fd_of(intptr_t handle) { return static_cast<int>(handle); }

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  info.mtime_secs = st.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(st.st_mtim.tv_sec);
  return info;
}

constexpr const char* kCutShort = "the file became shorter while it was read";

}  // namespace

File::~File() {
  if (handle_ != -1) ::close(fd_of(handle_));
}

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) ::close(fd_of(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

bool File::is_open() const { return handle_ != -1; }

Result<size_t> File::read_some(void* into, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_of(handle_), into, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return errno_error(errno);
  }
}

Status File::write_all(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd_of(handle_), p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno_error(n < 0 ? errno : EIO);
    p += n;
    size -= static_cast<size_t>(n);
  }
  return ok_status();
}

Status File::sync() {
  if (::fsync(fd_of(handle_)) != 0) return errno_error(errno);
  return ok_status();
}

void File::start_writeback(uint64_t offset, uint64_t length) {
  ::sync_file_range(fd_of(handle_), static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

std::optional<FileInfo> File::info() const {
  struct stat st {};
  if (::fstat(fd_of(handle_), &st) != 0) return std::nullopt;
  return info_of(st);
}

Status File::stream_contents(uint64_t length, ChunkSink sink, void* context) {
  // Read into a buffer small enough to stay in the processor's cache while the sink hashes it.
  // Reading the page cache through a mapping instead saves that copy, but on some virtual machines
  // every access to a mapped page costs more than the copy (on one, a hot 170 MiB file was hashed at
  // half the rate of this loop), and a file cut short meanwhile would raise SIGBUS.
  constexpr size_t kBlock = 256u << 10;
  const int fd = fd_of(handle_);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlock]);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // read ahead further
  for (uint64_t offset = 0; offset < length;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, length - offset));
    ssize_t n = ::pread(fd, buffer.get(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error(errno);
    if (n == 0) return Err{kCutShort};
    sink(context, buffer.get(), static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return ok_status();
}

Status File::close() {
  const int fd = fd_of(handle_);
  handle_ = -1;
  if (::close(fd) != 0) return errno_error(errno);
  return ok_status();
}

Result<File> open_for_reading(const fs::path& file) {
  // Without waiting for a writer when a named pipe is in the file's place, and never becoming the
  // controlling terminal.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno_error(errno);
  return File(fd);
}

Result<File> create_for_writing(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno_error(errno);
  return File(fd);
}

Result<File> open_for_appending(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  return File(fd);
}

Result<uint64_t> free_space(const fs::path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return errno_error(errno);
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

bool is_out_of_space(const std::string& error_text) {
  return error_text == std::strerror(ENOSPC) || error_text == std::strerror(EDQUOT);
}

std::optional<FileInfo> file_info(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return info_of(st);
}

Status replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return errno_error(errno);
  return ok_status();
}

Status remove_tree(const fs::path& path) {
  // remove_all takes links as links here.
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return Err{ec.message()};
  return ok_status();
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

Status sync_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  if (err != 0) return errno_error(err);
  return ok_status();
}

Status sync_files(const std::vector<fs::path>& files) {
  // syncfs writes out the whole file system, renames included, in one call: one per device.
  std::vector<dev_t> done;
  for (const fs::path& file : files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return errno_error(errno);
    bool seen = false;
    for (dev_t d : done) seen = seen || d == st.st_dev;
    if (seen) continue;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_error(errno);
    const int err = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (err != 0) return errno_error(err);
    done.push_back(st.st_dev);
  }
  return ok_status();
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (handle_ != -1) ::close(fd_of(handle_));
  handle_ = -1;
}

FileLock::Outcome FileLock::try_take(const fs::path& file) {
  release();
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Outcome::kUnavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    handle_ = fd;
    return Outcome::kTaken;
  }
  const bool held = errno == EWOULDBLOCK;
  ::close(fd);
  return held ? Outcome::kHeldElsewhere : Outcome::kUnavailable;
}

bool file_is_locked(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace ombrax::platform
