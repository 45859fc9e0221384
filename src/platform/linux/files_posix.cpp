#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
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

// Mapped reading. A mapped page past the end of a file that was cut short meanwhile raises SIGBUS
// on access; while a thread feeds a mapped window to its sink, a fault inside that window jumps back
// out of the sink and the read fails. Any other SIGBUS goes where it would have gone without us.
constexpr size_t kMapWindow = 8u << 20;  // mapped at a time, so little stays resident

struct MappedWindow {
  const unsigned char* begin;
  const unsigned char* end;
  sigjmp_buf jump;
};
thread_local MappedWindow* t_window __attribute__((tls_model("initial-exec"))) = nullptr;
struct sigaction g_previous_bus_action;

void on_bus_error(int sig, siginfo_t* info, void* context) {
  MappedWindow* window = t_window;
  const auto* at = static_cast<const unsigned char*>(info->si_addr);
  if (window != nullptr && at >= window->begin && at < window->end) siglongjmp(window->jump, 1);
  const struct sigaction& previous = g_previous_bus_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler != SIG_IGN && previous.sa_handler != SIG_DFL) {
    previous.sa_handler(sig);
  } else if (previous.sa_handler == SIG_DFL) {
    // The default action: ends the process once the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    ::raise(SIGBUS);
  }
}

bool watch_bus_errors() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    installed = ::sigaction(SIGBUS, &action, &g_previous_bus_action) == 0;
  });
  return installed;
}

// Feeds one mapped window to the sink; false when the file ended inside it. Nothing between here and
// the fault has anything to clean up, so jumping out of the sink leaves nothing behind.
__attribute__((noinline)) bool feed_window(const unsigned char* data, size_t size, File::ChunkSink sink,
                                           void* context) {
  MappedWindow window{data, data + size, {}};
  if (sigsetjmp(window.jump, 1) != 0) {
    t_window = nullptr;
    return false;
  }
  t_window = &window;
  sink(context, data, size);
  t_window = nullptr;
  return true;
}

// The same by reading into a small buffer (it stays in the processor's cache for the sink), for
// files that cannot be mapped.
Status stream_by_reading(int fd, uint64_t offset, uint64_t length, File::ChunkSink sink, void* context) {
  constexpr size_t kBlock = 64u << 10;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlock]);
  ::posix_fadvise(fd, static_cast<off_t>(offset), 0, POSIX_FADV_SEQUENTIAL);  // read ahead further
  while (offset < length) {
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
  const int fd = fd_of(handle_);
  if (!watch_bus_errors()) return stream_by_reading(fd, 0, length, sink, context);
  for (uint64_t offset = 0; offset < length;) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(kMapWindow, length - offset));
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    if (mapped == MAP_FAILED) return stream_by_reading(fd, offset, length, sink, context);
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    const bool whole = feed_window(static_cast<const unsigned char*>(mapped), size, sink, context);
    ::munmap(mapped, size);
    if (!whole) return Err{kCutShort};
    offset += size;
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
