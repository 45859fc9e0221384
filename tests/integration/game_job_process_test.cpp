// The `ombrax install` process killed at the worst moments, then run again: staged work survives,
// "version.txt" never runs ahead of the files, and a running process keeps other jobs out.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "games/catalogue.h"
#include "games/jobs.h"
#include "games/status.h"
#include "games/uninstall.h"
#include "support/devserver.h"
#include "support/files.h"
#include "support/publish.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "util/crypto.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace ombrax {
namespace {

const std::string kCli = std::string(OMBRAX_BINARY_DIR) + "/src/ombrax";

// `ombrax install ID` as a child process with its standard output on a pipe.
class CliJob {
 public:
  // With `with_stderr`, the error output comes through the same pipe.
  CliJob(const std::vector<std::string>& env, const std::string& verb, const std::string& id,
         bool with_stderr = false) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      if (with_stderr) dup2(out[1], STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<std::string> vars = env;
      for (char** e = environ; *e != nullptr; ++e) vars.emplace_back(*e);
      std::vector<char*> envp;
      for (std::string& v : vars) envp.push_back(v.data());
      envp.push_back(nullptr);
      execle(kCli.c_str(), kCli.c_str(), verb.c_str(), id.c_str(), static_cast<char*>(nullptr), envp.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
  }
  ~CliJob() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Reads output lines until one starts with `prefix` (true) or the output ends or time runs out.
  bool wait_for_line(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines_.push_back(line);
        if (line.rfind(prefix, 0) == 0) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  void signal(int sig) { kill(pid_, sig); }

  void kill_now() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Waits for the process to end by itself and gives its exit code.
  int exit_code() {
    while (wait_for_line("\x01", 60s)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};

class GameJobProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kPublisher)) << "build the ombrax-publish target first";
    ASSERT_TRUE(fs::exists(kCli)) << "build the ombrax target first";
    server_.apply_config();
    setenv("LOCALAPPDATA", local_.path().c_str(), 1);
    env_ = server_.child_env();
    env_.push_back("LOCALAPPDATA=" + local_.path().string());
  }
  void TearDown() override { unsetenv("LOCALAPPDATA"); }

  fs::path install() const { return install_folder(*find_game("duskmarch")); }
  fs::path dl() const { return install() / "_launcher" / "dl"; }

  bool staged(const std::string& content) {
    const fs::path f = dl() / (sha256_hex(content) + ".part");
    std::error_code ec;
    return fs::file_size(f, ec) == content.size() && !ec && read_file(f) == content;
  }

  bool files_match(const Files& files) {
    for (const auto& [p, content] : files) {
      if (read_file(install() / p) != content) return false;
    }
    return true;
  }

  DevServer server_;
  TempDir local_;
  std::vector<std::string> env_;
};

TEST_F(GameJobProcess, KilledDuringDownloadResumesWithoutRefetchingStagedFiles) {
  Files files = {{"a_slow.bin", pattern(30000, 1)}};
  for (int i = 0; i < 7; ++i) files["data/part" + std::to_string(i)] = pattern(20000 + i, 10 + i);
  publish_release(server_, "1.0.0", files);
  server_.control(false, "/_control/fault", {{"path", "/duskmarch/1.0.0/files/a_slow.bin"}, {"kind", "stall"}, {"seconds", 120}});

  {
    CliJob job(env_, "install", "duskmarch");
    bool all_staged = false;
    for (int i = 0; i < 1500 && !all_staged; ++i) {
      std::this_thread::sleep_for(20ms);
      all_staged = true;
      for (const auto& [p, content] : files) all_staged = all_staged && (p == "a_slow.bin" || staged(content));
    }
    ASSERT_TRUE(all_staged);

    // The running process holds the game's job lock: a job here is refused at once and says nothing.
    RecordingApp app;
    Status st = run_game_job(app, "duskmarch", false);
    EXPECT_EQ(st.error(), "이미 설치·업데이트 중이에요");
    EXPECT_TRUE(app.events_snapshot().empty());
    // The launcher sees the other process's job too: the status says busy and uninstall refuses.
    Result<Json> status = game_status("duskmarch");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ((*status)["state"], "busy");
    EXPECT_EQ(uninstall_game("duskmarch").error(), "설치·업데이트 중에는 지울 수 없어요");

    job.kill_now();
  }
  EXPECT_FALSE(fs::exists(install() / "version.txt"));

  server_.control(false, "/_control/reset", Json::object());
  CliJob again(env_, "install", "duskmarch");
  ASSERT_EQ(again.exit_code(), 0);
  EXPECT_EQ(server_.content_requests(), std::vector<std::string>{"/duskmarch/1.0.0/files/a_slow.bin"});
  EXPECT_TRUE(files_match(files));
  EXPECT_EQ(read_file(install() / "version.txt"), "1.0.0");
  EXPECT_EQ(again.lines().back(), "완료");
}

TEST_F(GameJobProcess, KilledDuringApplyNeverAnnouncesTheNewVersionEarly) {
  const Files v1 = {{"bin/game", "v1"}, {"data/small", "small v1"}};
  publish_release(server_, "1.0.0", v1);
  CliJob first(env_, "install", "duskmarch");
  ASSERT_EQ(first.exit_code(), 0);
  EXPECT_EQ(read_file(install() / "version.txt"), "1.0.0");

  // Several records sharing one large digest: the apply phase copies it again and again, which gives
  // the kill time to land in the middle.
  Files v2 = {{"bin/game", "v2"}, {"data/small", "small v2"}};
  const std::string big = pattern(16 << 20, 5);
  for (int i = 0; i < 6; ++i) v2["data/copy" + std::to_string(i) + "/big.pak"] = big;
  publish_release(server_, "2.0.0", v2, true);

  {
    CliJob job(env_, "install", "duskmarch");
    ASSERT_TRUE(job.wait_for_line("적용", 120s));
    job.kill_now();
  }
  const std::string version = read_file(install() / "version.txt");
  EXPECT_TRUE(version == "1.0.0" || (version == "2.0.0" && files_match(v2))) << version;
  EXPECT_TRUE(fs::exists(dl())) << "the kill came after the apply phase had finished";

  server_.control(false, "/_control/reset", Json::object());
  CliJob again(env_, "install", "duskmarch");
  ASSERT_EQ(again.exit_code(), 0);
  EXPECT_TRUE(server_.content_requests().empty());  // every file was staged or placed already
  EXPECT_TRUE(files_match(v2));
  EXPECT_EQ(read_file(install() / "version.txt"), "2.0.0");
}

// Uninstall and jobs take one lock that lives outside the game folder, so neither can pull the
// folder from under the other, whichever process each runs in.
TEST_F(GameJobProcess, UninstallAndJobsExcludeEachOtherAcrossProcesses) {
  const Files v1 = {{"GlaiveRun.exe", "v1 exe"}, {"data/a.pak", pattern(5000, 3)}};
  publish_release(server_, "1.0.0", v1);
  {
    CliJob first(env_, "install", "duskmarch");
    ASSERT_EQ(first.exit_code(), 0);
  }
  const Game game = *find_game("duskmarch");
  {
    // Held here as an uninstall holds it: a job of another process is refused and touches nothing,
    // and a second uninstall is refused too.
    Result<GameLock> held = take_game_lock(game);
    ASSERT_TRUE(held.ok()) << held.error();
    CliJob job(env_, "install", "duskmarch");
    EXPECT_EQ(job.exit_code(), 1);
    EXPECT_TRUE(job.lines().empty());  // refused before its first event
    EXPECT_EQ(uninstall_game("duskmarch").error(), "설치·업데이트 중에는 지울 수 없어요");
    EXPECT_TRUE(files_match(v1));
    EXPECT_EQ(read_file(install() / "version.txt"), "1.0.0");
  }
  // Free again: the uninstall removes the folder but never the lock file it held.
  ASSERT_TRUE(uninstall_game("duskmarch").ok());
  EXPECT_FALSE(fs::exists(install()));
  EXPECT_TRUE(fs::exists(game_lock_file(game)));
  EXPECT_FALSE(game_lock_file(game).string().starts_with(install().string() + "/"));
  for (const auto& e : fs::directory_iterator(install_root())) {
    EXPECT_EQ(e.path().filename().string().find(".removing"), std::string::npos) << e.path();
  }
  Result<Json> status = game_status("duskmarch");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["state"], "not_installed");
}

TEST_F(GameJobProcess, FailedJobExitsNonZeroWithTheMessage) {
  // The first definition of a variable is the one a process sees.
  std::vector<std::string> env = {"OMBRAX_PATCH_BASE_URL=https://127.0.0.1:9"};
  env.insert(env.end(), env_.begin(), env_.end());
  CliJob job(env, "repair", "duskmarch");
  EXPECT_EQ(job.exit_code(), 1);
  ASSERT_FALSE(job.lines().empty());
  EXPECT_EQ(job.lines().front(), "검사 0/0");
}


// Ctrl-C (SIGINT) or SIGTERM stops the command line's job as the window's pause does: it says how to
// go on and exits with 130; the next run continues the file it stopped inside.
TEST_F(GameJobProcess, InterruptedJobIsPausedAndTheNextRunContinues) {
  const std::string big = pattern(3 << 20, 90);
  const Files files = {{"big.pak", big}, {"small.pak", "small"}};
  publish_release(server_, "1.0.0", files);
  const fs::path staging = dl() / (sha256_hex(big) + ".part");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove_all(install());
    server_.control(false, "/_control/reset", Json::object());
    server_.control(false, "/_control/fault", {{"path", "/duskmarch/1.0.0/files/big.pak"}, {"kind", "truncate"},
                                               {"bytes", 2 << 20}, {"hold", 30}, {"times", 1}});
    {
      CliJob job(env_, "install", "duskmarch", true);
      // Stopped once the progress shows the first 2 MiB arrived (the server then holds the rest).
      bool arrived = false;
      while (!arrived && job.wait_for_line("받기", 60s)) arrived = job.lines().back().find(", 2.0/3.0 MB") != std::string::npos;
      ASSERT_TRUE(arrived);
      job.signal(sig);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(job.exit_code(), 130);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
      ASSERT_FALSE(job.lines().empty());
      EXPECT_EQ(job.lines().back(), "받기를 멈췄어요. 받은 부분은 남겨 뒀어요. 이어서 받으려면: ombrax install duskmarch");
    }
    // What arrived before the stop is kept (the progress may have been read a moment early).
    const uint64_t kept = fs::file_size(staging);
    EXPECT_GT(kept, 1u << 20);
    EXPECT_FALSE(fs::exists(install() / "version.txt"));
    server_.control(false, "/_control/reset", Json::object());
    CliJob again(env_, "install", "duskmarch");
    ASSERT_EQ(again.exit_code(), 0);
    EXPECT_TRUE(files_match(files));
    Json answers = server_.control(false, "/_control/requests", Json::object());
    bool continued = false;
    for (const Json& a : answers) {
      if (a["target"] == "/duskmarch/1.0.0/files/big.pak") {
        continued = a["range"] == "bytes=" + std::to_string(kept) + "-" && a["status"] == 206 &&
                    a["sent"] == big.size() - kept;
      }
    }
    EXPECT_TRUE(continued) << answers.dump();
  }
}

}  // namespace
}  // namespace ombrax
