// The single-instance guard with real sockets: where it lives without XDG_RUNTIME_DIR, and a
// hand-over that reaches the main loop while other peers hold connections open, carrying the later
// start's activation token.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "platform/single_instance.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void make_dir(const fs::path& p, mode_t mode) {
  fs::create_directory(p);
  chmod(p.c_str(), mode);
}

TEST(InstanceFolder, FallbackIsAPrivateFolderOfTheUser) {
  TempDir tmp;
  const std::string base = tmp.path().string() + "/ombrax-" + std::to_string(getuid());
  // The user's cache folder, the last resort; not there yet (it is made when needed).
  TempDir home;
  const std::string cache = (home.path() / "cache").string();
  const std::string in_cache = cache + "/ombrax-" + std::to_string(getuid());
  // The session's runtime folder when it is this user's private folder; any other falls back.
  make_dir(tmp.path() / "run", 0700);
  EXPECT_EQ(platform::instance_folder((tmp.path() / "run").c_str(), tmp.path(), cache), tmp.path() / "run");
  make_dir(tmp.path() / "shared", 0755);
  for (const fs::path& runtime : {tmp.path() / "gone", tmp.path() / "shared"}) {
    EXPECT_EQ(platform::instance_folder(runtime.c_str(), tmp.path(), cache), base) << runtime;
  }
  if (geteuid() == 0) {
    // Another user's (kept across su or sudo -u).
    make_dir(tmp.path() / "theirs", 0700);
    ASSERT_EQ(lchown((tmp.path() / "theirs").c_str(), getuid() + 1, getgid()), 0);
    EXPECT_EQ(platform::instance_folder((tmp.path() / "theirs").c_str(), tmp.path(), cache), base);
  }

  struct Case {
    const char* name;
    std::function<void()> arrange;  // on an empty tmp
    std::string expected;
  };
  const Case cases[] = {
      {"missing: made private", [] {}, base},
      {"ours and private", [&] { make_dir(base, 0700); }, base},
      {"ours but open to others", [&] { make_dir(base, 0755); }, base + "-1"},
      {"a link to a private folder",
       [&] {
         make_dir(tmp.path() / "elsewhere", 0700);
         fs::create_directory_symlink(tmp.path() / "elsewhere", base);
       },
       base + "-1"},
      {"a file", [&] { std::fclose(std::fopen(base.c_str(), "w")); }, base + "-1"},
      {"someone else's, and the next one too",
       [&] {
         for (const std::string& d : {base, base + "-1"}) {
           make_dir(d, 0700);
           ASSERT_EQ(lchown(d.c_str(), getuid() + 1, getgid()), 0) << "needs root";
         }
       },
       base + "-2"},
      // Every shared name taken: still a guard, in a folder of the user's own.
      {"all sixteen names taken",
       [&] {
         for (int i = 0; i < 16; ++i) {
           const std::string d = i == 0 ? base : base + "-" + std::to_string(i);
           std::fclose(std::fopen(d.c_str(), "w"));
         }
       },
       in_cache},
  };
  for (const Case& c : cases) {
    for (const auto& e : fs::directory_iterator(tmp.path())) fs::remove_all(e.path());
    if (std::string(c.name).starts_with("someone") && geteuid() != 0) continue;
    c.arrange();
    EXPECT_EQ(platform::instance_folder(nullptr, tmp.path(), cache), c.expected) << c.name;
    EXPECT_EQ(platform::instance_folder("relative", tmp.path(), cache), c.expected) << c.name;
    EXPECT_EQ(mode_of(c.expected), 0700u) << c.name;
  }
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

int connect_unix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(SingleInstance, HandOverArrivesPastSlowPeersWithTheActivationToken) {
  TempDir run;
  chmod(run.path().c_str(), 0700);
  ScopedEnv runtime("XDG_RUNTIME_DIR", run.path().string());
  const std::string app_id = "com.ombrax.sitest" + std::to_string(getpid());
  platform::InstanceClaim first = platform::claim_single_instance(app_id, {"launcher"});
  ASSERT_TRUE(first.first);
  ASSERT_NE(first.guard, nullptr);

  std::optional<std::vector<std::string>> got;
  std::optional<std::string> token;
  first.guard->listen([&](const std::vector<std::string>& args, const std::string&) { got = args; },
                      [&](const std::string& t) { token = t; });

  // Peers that connect and then send a byte now and then, never finishing: they must not keep the
  // main loop from the real hand-over.
  const std::string sock = (run.path() / (app_id + "-sic.sock")).string();
  std::vector<int> slow;
  for (int i = 0; i < 3; ++i) {
    slow.push_back(connect_unix(sock));
    ASSERT_GE(slow.back(), 0);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (int fd : slow) (void)send(fd, "x", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });

  struct Case {
    const char* name;
    std::optional<std::string> xdg, startup;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"Wayland token", "wl-token-1", std::nullopt, "wl-token-1"},
      {"X11 startup id", std::nullopt, "x11-id_TIME123", "x11-id_TIME123"},
      {"both: Wayland's first", "wl-token-2", "x11-id", "wl-token-2"},
      {"none", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    got.reset();
    token.reset();
    ScopedEnv xdg("XDG_ACTIVATION_TOKEN", c.xdg);
    ScopedEnv startup("DESKTOP_STARTUP_ID", c.startup);
    std::atomic<bool> handed{false}, done{false};
    std::thread second([&] {
      handed = platform::claim_single_instance(app_id, {"launcher", "ombrax://play/duskmarch"}).handed_over;
      done = true;
    });
    // The main loop of the first process; a stall here would stop the hand-over from arriving.
    for (int i = 0; i < 6000 && !(done && got); ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    second.join();
    EXPECT_TRUE(handed) << c.name;
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, (std::vector<std::string>{"launcher", "ombrax://play/duskmarch"})) << c.name;
    EXPECT_EQ(token, c.expected) << c.name;
  }
  stop = true;
  trickle.join();
  for (int fd : slow) close(fd);
}

// A lock that cannot even be opened leaves nobody to hand over to: the start runs alone.
TEST(SingleInstance, UnopenableLockRunsAlone) {
  TempDir run;
  chmod(run.path().c_str(), 0700);
  ScopedEnv runtime("XDG_RUNTIME_DIR", run.path().string());
  const std::string app_id = "com.ombrax.silock" + std::to_string(getpid());
  fs::create_directory(run.path() / (app_id + "-sim.lock"));
  platform::InstanceClaim claim = platform::claim_single_instance(app_id, {"launcher"});
  EXPECT_TRUE(claim.first);
  EXPECT_FALSE(claim.handed_over);
}

}  // namespace
}  // namespace ombrax
