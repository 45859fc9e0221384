#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "account/session_store.h"
#include "games/busy_set.h"
#include "games/catalogue.h"
#include "games/launch.h"
#include "games/uninstall.h"
#include "integration/account_fixture.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// A stand-in game that writes its working directory and each argument, NUL-separated, to a file.
constexpr const char* kRecorder = "#!/bin/sh\n{ printf '%s\\0' \"$PWD\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$0.args\"\n";

class LaunchTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    setenv("LOCALAPPDATA", root_.path().c_str(), 1);
    game_ = *find_game("duskmarch");
  }
  void TearDown() override {
    AccountTest::TearDown();
    unsetenv("LOCALAPPDATA");
  }

  // Placed as an install places it: a plain file without execute permission.
  void install_recorder() {
    fs::create_directories(install_folder(game_));
    std::ofstream(executable_path(game_)) << kRecorder;
    fs::permissions(executable_path(game_), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }

  // What the started game recorded: working directory first, then its arguments.
  std::vector<std::string> recorded() {
    const fs::path log = executable_path(game_).string() + ".args";
    for (int i = 0; i < 200 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> out;
    std::string piece;
    for (char c : text.str()) {
      if (c == '\0') {
        out.push_back(piece);
        piece.clear();
      } else {
        piece += c;
      }
    }
    return out;
  }

  TempDir root_;
  Game game_;
};

TEST_F(LaunchTest, StartsTheGameWithOrWithoutATicket) {
  install_recorder();
  const std::string dir = fs::canonical(install_folder(game_)).string();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> want_args;  // after the working directory; "*" matches any ticket
  } cases[] = {
      {"ticket", [&] { sign_in(); }, {"-launcher", "-ticket", "*"}},
      {"ticket with spaces and quotes",
       [&] {
         sign_in();
         fault("/auth/code", 200, R"({"code":"a b \"c\" 'd' $HOME"})");
       },
       {"-launcher", "-ticket", "a b \"c\" 'd' $HOME"}},
      {"code not a string", [&] { sign_in(); fault("/auth/code", 200, R"({"code":5})"); }, {"-launcher"}},
      {"server error", [&] { sign_in(); fault("/auth/code", 403); }, {"-launcher"}},
      {"account service down", [&] { sign_in(); point_at_closed_port(); }, {"-launcher"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->apply_config();
    server_->control(true, "/_control/reset", Json::object());
    fs::remove(executable_path(game_).string() + ".args");
    c.arrange();
    RecordingApp app;
    Status st = launch_game(app, "duskmarch");
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(app.hides, 1);
    std::vector<std::string> got = recorded();
    ASSERT_EQ(got.size(), c.want_args.size() + 1);
    EXPECT_EQ(got[0], dir);
    for (size_t i = 0; i < c.want_args.size(); ++i) {
      if (c.want_args[i] != "*") {
        EXPECT_EQ(got[i + 1], c.want_args[i]);
      }
    }
    if (c.name == "server error") {
      EXPECT_TRUE(load_session_token().has_value()) << "a 403 is not a sign-out";
    }
    clear_session_token();
  }
}

TEST_F(LaunchTest, RefusalsComeInOrder) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string id;
    std::string error;
  } cases[] = {
      {"signed out beats an unknown id", [] {}, "nosuchgame", "login_required"},
      {"401 signs out", [&] { sign_in(); fault("/auth/code", 401); }, "duskmarch", "login_required"},
      {"unknown id", [&] { sign_in(); }, "nosuchgame", "모르는 게임: nosuchgame"},
      {"not installed", [&] { sign_in(); fs::remove_all(install_folder(game_)); }, "duskmarch", "게임이 설치돼 있지 않아요"},
      {"not startable",
       [&] {
         sign_in();
         fs::create_directories(install_folder(game_));
         std::ofstream(executable_path(game_)) << "\x7f" "ELF garbage";
         fs::permissions(executable_path(game_), fs::perms::owner_all);
       },
       "duskmarch", "게임을 켤 수 없어요: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->control(true, "/_control/reset", Json::object());
    c.arrange();
    RecordingApp app;
    Status st = launch_game(app, c.id);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().substr(0, c.error.size()), c.error);
    EXPECT_EQ(app.hides, 0);
    if (c.name == "401 signs out") {
      EXPECT_FALSE(load_session_token().has_value());
    }
    clear_session_token();
  }
}

// Starts a copy of /bin/sleep at `path` and returns its pid.
pid_t start_sleeper(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
  pid_t pid = fork();
  if (pid == 0) {
    execl(path.c_str(), path.c_str(), "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return pid;
}

bool exited(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(LaunchTest, StopGameEndsOnlyTheInstalledCopy) {
  TempDir elsewhere;
  pid_t game = start_sleeper(executable_path(game_));
  pid_t without_ext = start_sleeper(install_folder(game_) / "bin" / "GlaiveRun");
  pid_t other = start_sleeper(elsewhere.path() / "GlaiveRun.exe");
  pid_t unrelated = start_sleeper(install_folder(game_) / "helper");
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(kill_game("duskmarch").ok());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800));
  EXPECT_TRUE(exited(game));
  EXPECT_TRUE(exited(without_ext));
  EXPECT_FALSE(exited(other)) << "a same-named program in another folder keeps running";
  EXPECT_FALSE(exited(unrelated));
  for (pid_t p : {other, unrelated}) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  EXPECT_EQ(kill_game("nosuchgame").error(), "모르는 게임: nosuchgame");
}

TEST_F(LaunchTest, UninstallRemovesLinksWithoutFollowingThem) {
  TempDir outside;
  std::ofstream(outside.path() / "keep.txt") << "precious";
  install_recorder();
  fs::create_directories(install_folder(game_) / "data");
  fs::create_directory_symlink(outside.path(), install_folder(game_) / "data" / "linked");
  fs::create_symlink(outside.path() / "keep.txt", install_folder(game_) / "keep-link");

  ASSERT_TRUE(busy_admit("duskmarch"));
  EXPECT_EQ(uninstall_game("duskmarch").error(), "설치·업데이트 중에는 지울 수 없어요");
  EXPECT_TRUE(fs::exists(executable_path(game_)));
  busy_remove("duskmarch");

  ASSERT_TRUE(uninstall_game("duskmarch").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(install_folder(game_))));
  EXPECT_TRUE(fs::exists(outside.path() / "keep.txt")) << "the link's target survives";
  EXPECT_TRUE(uninstall_game("duskmarch").ok()) << "nothing to delete is success";
  EXPECT_TRUE(fs::exists(install_root())) << "the install root stays";

  // An install folder that is itself a link: only the link goes.
  fs::create_directory_symlink(outside.path(), install_folder(game_));
  ASSERT_TRUE(uninstall_game("duskmarch").ok());
  EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
}

}  // namespace
}  // namespace ombrax
