// Single instance on Linux: an advisory lock decides who is first (the kernel drops it when a process
// dies, so a crashed launcher never blocks the next start), and a Unix socket beside it carries the
// hand-over. Both live in the user's runtime folder; the peer's uid is checked as well. Each
// connection is read on a thread of its own and the result posted to the main loop, so peers that
// connect and send nothing cannot freeze the window.
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/handover_message.h"
#include "platform/single_instance.h"

namespace ombrax::platform {
namespace {

constexpr int kLookupTries = 40;
constexpr int kLookupSleepMs = 25;
constexpr int kAckTimeoutMs = 10000;
constexpr int kReadTimeoutS = 2;
// A peer that trickles bytes is cut off after this long in all.
constexpr auto kReadDeadline = std::chrono::seconds(10);
// Connections read at once; more wait in the listen queue or are turned away.
constexpr int kMaxReaders = 8;
constexpr int kFallbackFolders = 16;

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

std::string activation_token() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && v[0] != '\0') return v;
  }
  return {};
}

// What the listener and its reader threads share; a reader may outlive the guard.
struct Listener {
  HandoverFn on_handover;
  ActivationFn on_activation;
  std::atomic<int> readers{0};
};

struct Delivery {
  std::shared_ptr<Listener> listener;
  HandoverMessage handover;
};

gboolean deliver(gpointer data) {
  std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
  if (!d->handover.token.empty() && d->listener->on_activation) d->listener->on_activation(d->handover.token);
  if (d->listener->on_handover) d->listener->on_handover(d->handover.args, d->handover.cwd);
  return G_SOURCE_REMOVE;
}

// Reads one hand-over (the peer sends everything, then shuts down its side), acknowledges it and
// passes it to the main loop. Runs on a thread of its own.
void read_handover(std::shared_ptr<Listener> listener, int conn) {
  timeval tv{kReadTimeoutS, 0};
  setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string data;
  char buf[4096];
  bool complete = false;
  const auto deadline = std::chrono::steady_clock::now() + kReadDeadline;
  while (data.size() < (1u << 20) && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = recv(conn, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) complete = true;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  if (complete) write_all(conn, "ok", 2);
  close(conn);
  if (complete) g_idle_add(deliver, new Delivery{listener, decode_handover(data)});
  listener->readers.fetch_sub(1);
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
    // Hand-overs still in flight reach no one.
    listener_->on_handover = nullptr;
    listener_->on_activation = nullptr;
  }

  void listen(HandoverFn on_handover, ActivationFn on_activation) override {
    listener_->on_handover = std::move(on_handover);
    listener_->on_activation = std::move(on_activation);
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
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid() ||
        listener_->readers.load() >= kMaxReaders) {
      close(conn);
      return;
    }
    listener_->readers.fetch_add(1);
    std::thread(read_handover, listener_, conn).detach();
  }

  int lock_fd_;
  int listen_fd_;
  std::string path_;
  guint source_ = 0;
  std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
};

// A real folder (not a link) of this user that nobody else may enter.
bool private_folder(const std::string& dir) {
  struct stat st {};
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 07777) == 0700;
}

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
    std::string msg = encode_handover({args, current_folder_utf8(), activation_token()});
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

// $XDG_CACHE_HOME when absolute, else ~/.cache of an absolute $HOME or the password database's home.
std::string user_cache_folder() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* pw = getpwuid(getuid());
    home = pw != nullptr ? pw->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.cache";
}

}  // namespace

std::string instance_folder(const char* runtime_dir, const std::string& tmp, const std::string& cache) {
  // Only a runtime folder that is really this user's: one kept from another user (su, sudo -u) or
  // removed at a logout would refuse the lock, and every start would then take itself for a second.
  if (runtime_dir != nullptr && runtime_dir[0] == '/' && private_folder(runtime_dir)) return runtime_dir;
  // Someone else may have taken a name in the shared folder first: walk on to the next one.
  const std::string base = tmp + "/ombrax-" + std::to_string(getuid());
  for (int i = 0; i < kFallbackFolders; ++i) {
    const std::string dir = i == 0 ? base : base + "-" + std::to_string(i);
    if (mkdir(dir.c_str(), 0700) == 0) chmod(dir.c_str(), 0700);  // ours: the umask may have cut it
    if (private_folder(dir)) return dir;
  }
  // Every shared name taken (by other users, or on purpose): the user's own cache folder, where no one
  // else can make a folder first, rather than no guard at all.
  if (cache.empty() || cache[0] != '/') return {};
  std::error_code ec;
  std::filesystem::create_directories(cache, ec);
  const std::string dir = cache + "/ombrax-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) == 0) chmod(dir.c_str(), 0700);
  if (private_folder(dir)) return dir;
  return {};
}

InstanceClaim claim_single_instance(const std::string& app_id, const std::vector<std::string>& args) {
  InstanceClaim claim;
  const std::string dir = instance_folder(std::getenv("XDG_RUNTIME_DIR"), "/tmp", user_cache_folder());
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
  if (lock_fd < 0) {
    // No lock to take, so no first process can hold it either: run alone rather than hand over to
    // nobody and end.
    claim.first = true;
    return claim;
  }
  close(lock_fd);
  claim.handed_over = hand_over(sock_path, args);
  return claim;
}

}  // namespace ombrax::platform
