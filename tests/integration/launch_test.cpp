/*
 * Runs the launcher's start, stop and uninstall calls against real processes, with games placed in
 * a temporary folder and an account server the tests can make fail. A test puts a shell script or
 * a Windows program at the game's executable path, signs in, calls launch_game() and then reads
 * the file the started process wrote, since a child has no other way to report back. The fixtures
 * set environment variables before a game starts, because children inherit them. Starting is
 * asynchronous, so the tests poll with a limit before they check, and games that would keep
 * running are stopped before the temporary folder goes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "account/session_store.h"
#include "games/busy_set.h"
#include "games/catalogue.h"
#include "games/launch.h"
#include "games/uninstall.h"
#include "integration/account_fixture.h"
#include "platform/processes.h"
#include "shell/config.h"
#include "support/recording_app.h"
#include "support/running_copy.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// A stand-in game that writes its working directory and each argument, NUL-separated, to a file.
constexpr const char* kRecorder = "#!/bin/sh\n{ printf '%s\\0' \"$PWD\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$0.args\"\n";

// Gives a test a signed-out launcher whose install root lies in its own temporary folder. Nothing
// is installed at first; a test places the game it needs.
class LaunchTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    setenv("LOCALAPPDATA", root_.path().c_str(), 1);
    // The id must be in the catalogue, because the result is dereferenced here and the path
    // helpers below work from this entry.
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
    // This replaces the whole mode, leaving 0640. A test that then launches the script also shows
    // that launch_game() copes with a file lacking the execute bit.
    fs::permissions(executable_path(game_), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }

  // What the started game recorded: working directory first, then its arguments.
  std::vector<std::string> recorded() {
    // The script writes to "$0.args", so its log lies beside the executable, inside the install
    // folder.
    const fs::path log = executable_path(game_).string() + ".args";
    for (int i = 0; i < 200 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The shell creates the log when it opens the redirection, before printf has written anything.
    // The pause lets the writing finish; without it a partial list could be read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> out;
    std::string piece;
    // An argument ends at its NUL, so spaces, quotes and empty arguments survive.
    // "/g\0-launcher\0" gives {"/g", "-launcher"}; text after the last NUL is dropped, and a log
    // that never appeared gives an empty list.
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
  // Canonical, so that a symlink in the temporary path does not make it differ from the directory
  // the shell reports.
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
    // The reset comes before arrange(), which adds this case's own faults and sign-in.
    server_->control(true, "/_control/reset", Json::object());
    // recorded() waits for the file to exist, so a log left from the previous case would be taken
    // for this start.
    fs::remove(executable_path(game_).string() + ".args");
    // The previous case's game must have ended, or this start is refused as a second one.
    for (int i = 0; i < 200 && !platform::processes_using(install_folder(game_)).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    c.arrange();
    RecordingApp app;
    Status st = launch_game(app, "duskmarch");
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(app.hides, 1);
    std::vector<std::string> got = recorded();
    // One more than the expected arguments, for the working directory: the "ticket" case wants 3
    // and must record 4 strings. It is an ASSERT because the indexing below relies on the size.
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

// The cases show which refusal wins when several apply. No game has been placed when the 401 case
// runs, yet the answer is login_required rather than the one for a missing game.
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
         // The literal is split because a hex escape takes every hex digit that follows, so
         // "\x7fELF" would swallow the E. Execute permission is granted below, which leaves the
         // content as the reason the start fails.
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
    // Compares just the beginning, since the message for a game that cannot start goes on with a
    // reason that is not fixed here. An error shorter than the expected text still fails.
    EXPECT_EQ(st.error().substr(0, c.error.size()), c.error);
    EXPECT_EQ(app.hides, 0);
    if (c.name == "401 signs out") {
      EXPECT_FALSE(load_session_token().has_value());
    }
    clear_session_token();
  }
}

// Two presses at once, and presses while the game runs, start one game and spend one ticket; once
// the game is stopped it starts again.
TEST_F(LaunchTest, OneGamePerPress) {
  fs::create_directories(install_folder(game_));
  // Each start appends one line, then exec replaces the shell with sleep. From then on the running
  // program is not one from the install folder, and its working folder is what ties it to the
  // game.
  std::ofstream(executable_path(game_)) << "#!/bin/sh\necho run >> \"$0.runs\"\nexec sleep 60\n";
  fs::permissions(executable_path(game_), fs::perms::owner_all);
  const fs::path runs_file = executable_path(game_).string() + ".runs";
  // Counts starts by lines; a file that does not exist yet counts as 0.
  auto started = [&] {
    std::ifstream in(runs_file);
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  // Counts the ticket requests the account server received, whatever it answered.
  auto tickets = [&] {
    int n = 0;
    for (const Json& r : requests()) n += r["path"] == "/auth/code" ? 1 : 0;
    return n;
  };
  auto running = [] {
    Result<bool> r = game_is_running("duskmarch");
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() && *r;
  };
  sign_in();
  EXPECT_FALSE(running());

  RecordingApp first_app, second_app;
  // Each thread writes its own status and app, and they are read after both joins, so no lock is
  // needed.
  Status first = ok_status(), second = ok_status();
  std::thread a([&] { first = launch_game(first_app, "duskmarch"); });
  std::thread b([&] { second = launch_game(second_app, "duskmarch"); });
  a.join();
  b.join();
  // Exactly one of the two must succeed; which one depends on timing, so the checks below pick the
  // loser at run time.
  ASSERT_NE(first.ok(), second.ok()) << (first ? second.error() : first.error());
  EXPECT_EQ(first ? second.error() : first.error(), "game_running");
  EXPECT_EQ(first_app.hides + second_app.hides, 1);
  EXPECT_TRUE(running());

  RecordingApp app;
  EXPECT_EQ(launch_game(app, "duskmarch").error(), "game_running");
  EXPECT_EQ(app.hides, 0);
  for (int i = 0; i < 200 && started() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The loop stops at the first recorded start. The extra wait gives a wrongly started second game
  // time to add its line before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(started(), 1);
  EXPECT_EQ(tickets(), 1) << "a refused press spends no ticket";

  ASSERT_TRUE(kill_game("duskmarch").ok());
  EXPECT_FALSE(running());
  // Starts again with no wait in between, so kill_game() must not return while the old game would
  // still cause a refusal.
  ASSERT_TRUE(launch_game(app, "duskmarch").ok());
  for (int i = 0; i < 200 && started() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(started(), 2);
  ASSERT_TRUE(kill_game("duskmarch").ok());
  EXPECT_EQ(game_is_running("nosuchgame").error(), "모르는 게임: nosuchgame");
}

// `ombrax call launch_game` with its output on a pipe: it answers and ends while the game runs on,
// and nothing the game prints lands among its JSON lines.
TEST_F(LaunchTest, TheCommandLineAnswersWhileTheGameRunsAndPrintsOnlyItsOwnLines) {
  sign_in();
  fs::create_directories(install_folder(game_));
  std::ofstream(executable_path(game_)) << "#!/bin/sh\necho game-output\necho game-error >&2\nexec sleep 30\n";
  std::string cmd = "env";
  // popen() hands the command to a shell, so the values are wrapped in single quotes and must not
  // contain one themselves.
  for (const std::string& kv : server_->child_env()) cmd += " '" + kv + "'";
  // The child needs the same app id and LOCALAPPDATA as this process to find the session and the
  // placed game. Standard error joins the pipe so that "game-error" would be noticed too.
  cmd += " OMBRAX_APP_ID='" + test_app_id() + "' LOCALAPPDATA='" + root_.path().string() + "' '" +
         OMBRAX_BINARY_DIR + "/src/ombrax' call launch_game '{\"id\":\"duskmarch\"}' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) output += buf;  // to the pipe's end
  EXPECT_EQ(pclose(p), 0) << output;
  EXPECT_EQ(output, "{\"ok\":null}\n");
  // Reading ends when the last writer closes the pipe. Had the game inherited it, the loop would
  // have lasted until its 30-second sleep ended, and no process would be left to find here.
  EXPECT_FALSE(platform::processes_using(install_folder(game_)).empty()) << "the game ended before the pipe did";
  EXPECT_TRUE(kill_game("duskmarch").ok());
}

TEST_F(LaunchTest, StopGameEndsEverythingRunningFromTheInstallFolder) {
  TempDir elsewhere;
  fs::create_directories(install_folder(game_));
  // This program's file is /bin/sleep, so its working folder alone links it to the game.
  RunningProcess game(ProcessPlan{{"/bin/sleep", "60"}, install_folder(game_)});
  // Works two levels up from the program: for "bin/GlaiveRun" in the install folder, the process
  // works in the install folder itself.
  auto sleep_at = [](const fs::path& exe) {
    fs::create_directories(exe.parent_path());
    fs::copy_file("/bin/sleep", exe);
    return ProcessPlan{{exe.string(), "60"}, exe.parent_path().parent_path()};
  };
  RunningProcess copy(sleep_at(install_folder(game_) / "bin" / "GlaiveRun"));
  RunningProcess script(script_game(install_folder(game_) / "scripts"));
  // Both the program and its working folder lie in the other temporary folder, so a stop that
  // matched by name would wrongly end it.
  RunningProcess other(sleep_at(elsewhere.path() / "bin" / "GlaiveRun.exe"));
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(kill_game("duskmarch").ok());
  // Sets a lower bound: a kill_game() that came back at once with these processes running would
  // fail.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800));
  EXPECT_TRUE(game.ended()) << "a program from elsewhere working in the install folder";
  EXPECT_TRUE(script.ended()) << "a shell running the game's script";
  EXPECT_TRUE(platform::processes_using(install_folder(game_)).empty());
  EXPECT_TRUE(copy.ended()) << "a program placed in the install folder";
  EXPECT_FALSE(other.ended()) << "a same-named program in another folder keeps running";
  EXPECT_EQ(kill_game("nosuchgame").error(), "모르는 게임: nosuchgame");
}

TEST_F(LaunchTest, UninstallRefusesWhileTheGameRuns) {
  install_recorder();
  {
    // The inner scope bounds the script's life. It must be over before the second uninstall, which
    // is expected to succeed.
    RunningProcess script(script_game(install_folder(game_)));
    EXPECT_EQ(uninstall_game("duskmarch").error(), "지울 수 없어요 (게임이 실행 중인지 확인)");
    EXPECT_TRUE(fs::exists(executable_path(game_))) << "nothing is deleted";
    EXPECT_TRUE(fs::exists(install_folder(game_) / "start.sh"));
  }
  ASSERT_TRUE(uninstall_game("duskmarch").ok());
  EXPECT_FALSE(fs::exists(install_folder(game_)));
}

TEST_F(LaunchTest, UninstallRemovesLinksWithoutFollowingThem) {
  TempDir outside;
  std::ofstream(outside.path() / "keep.txt") << "precious";
  install_recorder();
  fs::create_directories(install_folder(game_) / "data");
  fs::create_directory_symlink(outside.path(), install_folder(game_) / "data" / "linked");
  fs::create_symlink(outside.path() / "keep.txt", install_folder(game_) / "keep-link");

  // Marks the game as being installed or updated. The mark has to be removed again below, or the
  // real uninstall would be refused as well.
  ASSERT_TRUE(busy_admit("duskmarch"));
  EXPECT_EQ(uninstall_game("duskmarch").error(), "설치·업데이트 중에는 지울 수 없어요");
  EXPECT_TRUE(fs::exists(executable_path(game_)));
  busy_remove("duskmarch");

  ASSERT_TRUE(uninstall_game("duskmarch").ok());
  // symlink_status() looks at the path itself. A plain exists() follows links and would report a
  // dangling one as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(install_folder(game_))));
  EXPECT_TRUE(fs::exists(outside.path() / "keep.txt")) << "the link's target survives";
  EXPECT_TRUE(uninstall_game("duskmarch").ok()) << "nothing to delete is success";
  EXPECT_TRUE(fs::exists(install_root())) << "the install root stays";

  // An install folder that is itself a link: only the link goes.
  fs::create_directory_symlink(outside.path(), install_folder(game_));
  ASSERT_TRUE(uninstall_game("duskmarch").ok());
  EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
}

// A Windows game, run through Wine in a copy of the prepared prefix.
class WindowsGameTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    exe_ = windows_demo_game();
    // Skipping leaves SetUp() here, but TearDown() still runs; prefix_ is then still empty, which
    // is how TearDown() knows there is no Wine to end.
    if (!exe_) GTEST_SKIP() << "this build has no MinGW-w64 compiler for the Windows demo game";
    setenv("XDG_DATA_HOME", (root_.path() / "data").c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("OMBRAX_DEMO_GAME_LOG", log_.c_str(), 1);
    prefix_ = game_state_folder(game_);
    // Placed as an install places it: a plain file without execute permission.
    fs::create_directories(install_folder(game_));
    fs::copy_file(*exe_, executable_path(game_));
    fs::permissions(executable_path(game_), fs::perms::owner_read | fs::perms::owner_write);
  }
  void TearDown() override {
    if (!prefix_.empty()) {
      // Ends Wine while the temporary folder still exists, as the prefix's processes may have
      // files open there.
      EXPECT_TRUE(end_wine(prefix_)) << "Wine was left running";
    }
    for (const char* name : {"XDG_DATA_HOME", "WINEDEBUG", "OMBRAX_DEMO_GAME_LOG"}) unsetenv(name);
    LaunchTest::TearDown();
  }

  // The runs the demo game recorded, waiting for the `count`th.
  std::vector<Json> runs(size_t count) {
    std::vector<Json> out;
    for (int i = 0; i < 600 && out.size() < count; ++i) {
      out.clear();
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) {
        if (Result<Json> run = parse_json(line)) out.push_back(*run);
      }
      if (out.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return out;
  }

  std::optional<fs::path> exe_;
  fs::path prefix_;
  // Can use root_ in its initializer because base class members are constructed first.
  fs::path log_ = root_.path() / "game-runs.jsonl";
};

TEST_F(WindowsGameTest, RunsThroughWineWithTheSameArgumentsAndStopsWithItsPrefix) {
  ASSERT_TRUE(copy_wine_prefix(prefix_));
  sign_in();
  fault("/auth/code", 200, R"({"code":"a b \"c\" 'd' 한글"})");
  RecordingApp app;
  Status st = launch_game(app, "duskmarch");
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(app.hides, 1);
  std::vector<Json> got = runs(1);
  ASSERT_EQ(got.size(), 1u) << "the Windows game did not record its start";
  EXPECT_EQ(got[0]["args"], Json::array({"-launcher", "-ticket", "a b \"c\" 'd' 한글"}));
  // Wine shows the root directory as drive Z:, so /tmp/x becomes Z:\tmp\x.
  std::string dir = "Z:" + fs::canonical(install_folder(game_)).string();
  std::replace(dir.begin(), dir.end(), '/', '\\');
  EXPECT_EQ(got[0]["cwd"], Json(dir));

  // Wine runs the game from elsewhere; it is found by its working folder and mapped files.
  EXPECT_FALSE(platform::processes_using(install_folder(game_)).empty());
  EXPECT_EQ(uninstall_game("duskmarch").error(), "지울 수 없어요 (게임이 실행 중인지 확인)");
  EXPECT_TRUE(fs::exists(executable_path(game_)));

  ASSERT_TRUE(kill_game("duskmarch").ok());
  EXPECT_TRUE(platform::processes_using(install_folder(game_)).empty());
  EXPECT_TRUE(platform::wine_prefix_processes(prefix_).empty()) << "the prefix's wineserver and services end too";

  ASSERT_TRUE(uninstall_game("duskmarch").ok());
  EXPECT_TRUE(fs::exists(prefix_ / "system.reg")) << "the prefix lives outside the install folder";
}

TEST_F(WindowsGameTest, WithoutWineTheAnswerNamesWhatToInstallAndNothingChanges) {
  sign_in();
  Config c = config();
  // Names a program that does not exist, so the Wine lookup fails even on a machine that has Wine.
  c.wine = "ombrax-test-no-such-wine";
  replace_config_for_testing(c);
  RecordingApp app;
  Status st = launch_game(app, "duskmarch");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Windows용 게임이라 Wine이 있어야 켤 수 있어요. wine 패키지를 설치해 주세요");
  EXPECT_EQ(app.hides, 0);
  // Checks the parent, so not even the folder around the prefix may have been created.
  EXPECT_FALSE(fs::exists(prefix_.parent_path())) << "no prefix is made";
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_TRUE(load_session_token().has_value());
}

}  // namespace
}  // namespace ombrax
