// Single instance on Linux: an advisory lock decides who is first (the kernel drops it when a process
// dies, so a crashed launcher never blocks the next start), and a Unix socket beside it carries the
// hand-over. Both live in the user's runtime folder; the peer's uid is checked as well.
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <thread>

#include "platform/single_instance.h"
#include "util/utf8.h"

namespace ombrax::platform {
namespace {

constexpr int kLookupTries = 40;
constexpr int kLookupSleepMs = 25;
constexpr int kAckTimeoutMs = 10000;

std::string runtime_dir() {
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d != nullptr && d[0] == '/') return d;
  // No runtime folder: a private folder of our own under /tmp, refused if someone else owns it.
  std::string dir = "/tmp/ombrax-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
  chmod(dir.c_str(), 0700);
  return dir;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string current_dir() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

// cwd, then NUL + each argument; no terminating NUL.
std::string encode(const std::vector<std::string>& args) {
  std::string msg = current_dir();
  for (const std::string& a : args) {
    msg.push_back('\0');
    msg += a;
  }
  return msg;
}

class SocketGuard : public InstanceGuard {
 public:
  SocketGuard(int lock_fd, int listen_fd, std::string path)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), path_(std::move(path)) {}
  ~SocketGuard() override {
    if (source_ != 0) g_source_remove(source_);
    if (listen_fd_ >= 0) {
      close(listen_fd_);
      unlink(path_.c_str());
    }
    if (lock_fd_ >= 0) close(lock_fd_);
  }

  void listen(HandoverFn on_handover) override {
    on_handover_ = std::move(on_handover);
    if (listen_fd_ < 0) return;
    source_ = g_unix_fd_add(listen_fd_, G_IO_IN, &SocketGuard::on_ready, this);
  }

 private:
  static gboolean on_ready(gint fd, GIOCondition, gpointer self) {
    static_cast<SocketGuard*>(self)->accept_one(fd);
    return G_SOURCE_CONTINUE;
  }

  void accept_one(int fd) {
    int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) return;
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
      close(conn);
      return;
    }
    // A bounded read: the peer sends everything and then shuts down its side.
    timeval tv{2, 0};
    setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::string data;
    char buf[4096];
    bool complete = false;
    while (data.size() < (1u << 20)) {
      ssize_t n = recv(conn, buf, sizeof(buf), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) complete = true;
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    if (complete) write_all(conn, "ok", 2);
    close(conn);
    if (!complete) return;
    // Invalid UTF-8 is replaced, as the hand-over text is decoded leniently.
    const std::string text = utf8_lossy(data);
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '\0') {
        pieces.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    }
    std::string cwd = pieces.front();
    pieces.erase(pieces.begin());
    if (on_handover_) on_handover_(pieces, cwd);
  }

  int lock_fd_;
  int listen_fd_;
  std::string path_;
  guint source_ = 0;
  HandoverFn on_handover_;
};

int connect_to(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool hand_over(const std::string& path, const std::vector<std::string>& args) {
  int fd = -1;
  for (int i = 0; i < kLookupTries && fd < 0; ++i) {
    fd = connect_to(path);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(kLookupSleepMs));
  }
  if (fd < 0) return false;
  // Same-user check on the other side too: never hand arguments to someone else's socket.
  ucred cred{};
  socklen_t len = sizeof(cred);
  bool ok = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
  if (ok) {
    std::string msg = encode(args);
    ok = write_all(fd, msg.data(), msg.size());
    shutdown(fd, SHUT_WR);
  }
  if (ok) {
    timeval tv{kAckTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char ack[2];
    ok = recv(fd, ack, sizeof(ack), MSG_WAITALL) == 2;
  }
  close(fd);
  return ok;
}

}  // namespace

InstanceClaim claim_single_instance(const std::string& app_id, const std::vector<std::string>& args) {
  InstanceClaim claim;
  const std::string dir = runtime_dir();
  if (dir.empty()) {
    // Nowhere private to meet: run alone rather than refuse to start.
    claim.first = true;
    return claim;
  }
  const std::string lock_path = dir + "/" + app_id + "-sim.lock";
  const std::string sock_path = dir + "/" + app_id + "-sic.sock";
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd >= 0 && flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    // First process. A socket file left by a crashed launcher is stale: the lock proves nobody owns it.
    unlink(sock_path.c_str());
    int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock_path.c_str(), sizeof(addr.sun_path) - 1);
    mode_t old = umask(0077);
    bool bound = listen_fd >= 0 && bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                 ::listen(listen_fd, 16) == 0;
    umask(old);
    if (!bound && listen_fd >= 0) {
      close(listen_fd);
      listen_fd = -1;
    }
    claim.first = true;
    claim.guard = std::make_unique<SocketGuard>(lock_fd, listen_fd, sock_path);
    return claim;
  }
  if (lock_fd >= 0) close(lock_fd);
  claim.handed_over = hand_over(sock_path, args);
  return claim;
}

}  // namespace ombrax::platform
