// The launcher's self-update against the real development patch server, with packages published by
// ombrax-publish and signed by the minisign tool. The update replaces a copy of a small executable
// (OMBRAX_UPDATE_TARGET), never the test binary.
#include <gtest/gtest.h>
#include <sodium.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/self_install.h"
#include "shell/cli_app.h"
#include "shell/config.h"
#include "shell/self_update.h"
#include "shell/version_stamp.h"
#include "support/devserver.h"
#include "support/files.h"
#include "support/publish.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "util/crypto.h"
#include "util/minisign.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

const fs::path kKeys = fs::path(OMBRAX_SOURCE_DIR) / "tests" / "keys";
const fs::path kCli = fs::path(OMBRAX_BINARY_DIR) / "src" / "ombrax";
constexpr const char* kOldLauncher = "#!/bin/sh\necho 0.4.1\n";
constexpr const char* kPackagePath = "/launcher/0.5.0/ombrax-launcher";

// Runs a program with the given arguments and extra environment; returns its exit status and output.
struct ProgramRun {
  int code = -1;
  std::string out;
};
ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                const std::function<void()>& in_child = nullptr) {
  // Everything the child needs is built before fork: the child only redirects, switches and execs.
  // Later entries win: extra_env over the inherited environment, and later extras over earlier ones.
  std::vector<std::string> env;
  auto key_of = [](const std::string& kv) { return kv.substr(0, kv.find('=') + 1); };
  auto add = [&](const std::string& kv) {
    for (const std::string& have : env) {
      if (key_of(have) == key_of(kv)) return;
    }
    env.push_back(kv);
  };
  for (auto it = extra_env.rbegin(); it != extra_env.rend(); ++it) add(*it);
  for (char** e = environ; *e != nullptr; ++e) add(*e);
  std::vector<char*> envp, args;
  for (std::string& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (FILE* in = std::freopen("/dev/null", "r", stdin); in == nullptr) _exit(126);
    if (in_child) in_child();
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  ProgramRun r;
  char buf[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class SelfUpdateTest : public DevServerTest {
 protected:
  void SetUp() override {
    DevServerTest::SetUp();
    fs::remove_all(server_->publish_root() / "launcher");
    app_dir_ = dir_.path() / "app";
    fs::create_directories(app_dir_);
    target_ = app_dir_ / "ombrax-launcher";
    write_file(target_, kOldLauncher);
    fs::permissions(target_, fs::perms(0755));
    setenv("OMBRAX_UPDATE_TARGET", target_.c_str(), 1);
    // Large enough to arrive in several chunks; still a script that prints its version.
    package_ = dir_.path() / "ombrax-launcher";
    write_file(package_, "#!/bin/sh\necho 0.5.0\nexit 0\n# " + std::string(300000, 'p') + "\n");
  }
  void TearDown() override {
    unsetenv("OMBRAX_UPDATE_TARGET");
    fs::permissions(app_dir_, fs::perms(0755));
  }

  // Publishes the package with the tool; `extra` options come first and so win over the defaults.
  void publish(const std::string& version, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {kPublisher.string(), "launcher", package_.string(),
                                     server_->publish_root().string(), "--version", version};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const std::string& more : std::vector<std::string>{"--key", (kKeys / "update.key").string(), "--base-url", server_->patch_base_url(),
                             "--notes", std::string("test release")}) {
      argv.push_back(more);
    }
    ProgramRun r = run_program(argv);
    ASSERT_EQ(r.code, 0) << r.out;
  }

  fs::path feed_path() const { return server_->publish_root() / "launcher" / "latest.json"; }
  Json feed() const { return *parse_json(read_file(feed_path())); }
  void set_feed(const Json& j) const { write_file(feed_path(), j.dump()); }

  // The launcher as it was before: same bytes, same file, nothing left beside it.
  void expect_untouched(const std::string& why) {
    EXPECT_TRUE(read_file(target_) == kOldLauncher) << why;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(app_dir_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"ombrax-launcher"}) << why;
  }

  TempDir dir_;
  fs::path app_dir_, target_, package_;
};

TEST_F(SelfUpdateTest, FeedDescribesThePublishedPackage) {
  publish("0.5.0");
  Json f = feed();
  EXPECT_EQ(f["version"], "0.5.0");
  EXPECT_EQ(f["notes"], "test release");
  const std::string date = f["pub_date"];
  EXPECT_EQ(date.size(), 20u);
  EXPECT_EQ(date.substr(10, 1) + date.substr(19), "TZ");
  const Json& entry = f["platforms"][update_target()];
  EXPECT_EQ(entry["url"], server_->patch_base_url() + kPackagePath);
  Result<std::string> sig_text = decode_base64_strict(entry["signature"].get<std::string>());
  ASSERT_TRUE(sig_text.ok());
  EXPECT_EQ(*sig_text, read_file(server_->publish_root() / "launcher" / "0.5.0" / "ombrax-launcher.minisig"));

  // Publishing another target of the same version keeps this one.
  publish("0.5.0", {"--target", "windows-x86_64"});
  EXPECT_EQ(feed()["platforms"][update_target()], entry);
  EXPECT_TRUE(feed()["platforms"].contains("windows-x86_64"));
}

TEST_F(SelfUpdateTest, NewerPackageIsInstalledAndRuns) {
  publish("0.5.0");
  struct stat before{};
  ASSERT_EQ(stat(target_.c_str(), &before), 0);

  RecordingApp app;
  UpdateOutcome outcome = run_launcher_update(app);
  ASSERT_EQ(outcome.result, UpdateResult::kInstalled) << outcome.error;
  EXPECT_EQ(app.restarts, 1);

  auto events = app.events_snapshot();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].first, "launcher-update");
  EXPECT_EQ(events[0].second, "0.5.0");
  const uint64_t size = fs::file_size(package_);
  uint64_t last = 0;
  for (size_t i = 1; i < events.size(); ++i) {
    ASSERT_EQ(events[i].first, "launcher-update-progress");
    const uint64_t received = events[i].second[0];
    EXPECT_GT(received, last);
    EXPECT_EQ(events[i].second[1], size);
    last = received;
  }
  EXPECT_EQ(last, size);

  // Replaced in one step: a new file took the old name, executable, with nothing left behind.
  struct stat after{};
  ASSERT_EQ(stat(target_.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_TRUE(read_file(target_) == read_file(package_));
  EXPECT_EQ(std::distance(fs::directory_iterator(app_dir_), fs::directory_iterator()), 1);
  ProgramRun r = run_program({target_.string()});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "0.5.0\n");
}

TEST_F(SelfUpdateTest, DownloadWithoutLengthReportsZeroTotal) {
  publish("0.5.0");
  server_->control(false, "/_control/fault", {{"path", kPackagePath}, {"kind", "chunked"}, {"chunk", 50000}});
  RecordingApp app;
  UpdateOutcome outcome = run_launcher_update(app);
  ASSERT_EQ(outcome.result, UpdateResult::kInstalled) << outcome.error;
  auto events = app.events_snapshot();
  ASSERT_GE(events.size(), 3u);
  for (size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "launcher-update-progress");
    EXPECT_EQ(events[i].second[1], 0);
  }
  EXPECT_EQ(events.back().second[0], fs::file_size(package_));
  EXPECT_TRUE(read_file(target_) == read_file(package_));
}

TEST_F(SelfUpdateTest, FailuresAfterTheOfferAreReportedOnceAndChangeNothing) {
  TempDir other;
  const fs::path other_key = other.path() / "other.key", other_pub = other.path() / "other.pub";
  ASSERT_EQ(run_program({"minisign", "-G", "-W", "-p", other_pub.string(), "-s", other_key.string()}).code, 0);

  struct Case {
    const char* name;
    std::function<void()> arrange;  // after a good 0.5.0 is published
  };
  const fs::path published = server_->publish_root() / "launcher" / "0.5.0" / "ombrax-launcher";
  const Case cases[] = {
      {"flipped byte in the package",
       [&] {
         std::string bytes = read_file(published);
         bytes[bytes.size() / 2] ^= 0x01;
         write_file(published, bytes);
       }},
      {"signed with another key",
       [&] { publish("0.5.0", {"--key", other_key.string(), "--public-key", other_pub.string()}); }},
      {"trusted comment edited after signing",
       [&] {
         Json f = feed();
         Json& entry = f["platforms"][update_target()];
         std::string text = *decode_base64_strict(entry["signature"].get<std::string>());
         const size_t at = text.find("\ntrusted comment: ") + 18;
         text.insert(at, "x");
         entry["signature"] = base64_encode(text);
         set_feed(f);
       }},
      {"signature that is not base64",
       [&] {
         Json f = feed();
         f["platforms"][update_target()]["signature"] = "not base64!";
         set_feed(f);
       }},
      {"package answered with 404",
       [&] { server_->control(false, "/_control/fault", {{"path", kPackagePath}, {"kind", "status"}, {"status", 404}}); }},
      {"package cut short",
       [&] { server_->control(false, "/_control/fault", {{"path", kPackagePath}, {"kind", "truncate"}, {"bytes", 70000}}); }},
      {"connection closed without an answer",
       [&] { server_->control(false, "/_control/fault", {{"path", kPackagePath}, {"kind", "close"}}); }},
      // A correctly signed package offered as something it is not.
      {"package signed as an older version",
       [&] {
         publish("0.3.0");
         Json f = feed();
         f["version"] = "0.9.0";
         set_feed(f);
       }},
      {"package signed for another system",
       [&] {
         publish("0.5.0", {"--target", "windows-x86_64"});
         Json f = feed();
         f["platforms"][update_target()] = f["platforms"]["windows-x86_64"];
         set_feed(f);
       }},
  };
  for (const Case& c : cases) {
    write_file(target_, kOldLauncher);
    reset_server();
    publish("0.5.0");
    c.arrange();
    RecordingApp app;
    UpdateOutcome outcome = run_launcher_update(app);
    EXPECT_EQ(outcome.result, UpdateResult::kFailed) << c.name;
    EXPECT_EQ(app.restarts, 0) << c.name;
    auto events = app.events_snapshot();
    ASSERT_GE(events.size(), 2u) << c.name;
    EXPECT_EQ(events.front().first, "launcher-update") << c.name;
    EXPECT_EQ(events.back().first, "launcher-update-failed") << c.name;
    EXPECT_TRUE(events.back().second.is_null()) << c.name;
    for (size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].first, "launcher-update-progress") << c.name;
    expect_untouched(c.name);
  }
}

// Downloads that would hold the overlay over the page, or fill the disk beside the executable, for
// good: each ends as a failed update. The limits are shrunk here (a size limit of 100,000 bytes
// against a package of some 300,000; a rate window of 2 seconds).
TEST_F(SelfUpdateTest, HostileDownloadsEndAsAFailedUpdate) {
  constexpr uint64_t kSmall = 100'000, kLarge = uint64_t{256} << 20;
  struct Case {
    const char* name;
    uint64_t max_bytes;
    Json fault;     // on the package's path; null: none
    bool progress;  // whether any byte was taken
  };
  const Case cases[] = {
      {"Content-Length over the limit", kSmall, nullptr, false},
      {"a body without end", kSmall, {{"kind", "endless"}}, true},
      {"a trickle of 200 bytes every half second", kLarge, {{"kind", "trickle"}, {"bytes", 200}, {"seconds", 0.5}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_update_download_limits_for_testing(c.max_bytes, 2);
    write_file(target_, kOldLauncher);
    reset_server();
    publish("0.5.0");
    if (!c.fault.is_null()) {
      Json fault = c.fault;
      fault["path"] = kPackagePath;
      server_->control(false, "/_control/fault", fault);
    }
    RecordingApp app;
    UpdateOutcome outcome = run_launcher_update(app);
    EXPECT_EQ(outcome.result, UpdateResult::kFailed);
    EXPECT_EQ(app.restarts, 0);
    auto events = app.events_snapshot();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().first, "launcher-update");
    EXPECT_EQ(events.back().first, "launcher-update-failed");
    EXPECT_EQ(events.size() > 2, c.progress);
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].first, "launcher-update-progress");
      EXPECT_LE(events[i].second[0].get<uint64_t>(), c.max_bytes);
    }
    EXPECT_FALSE(launcher_update_in_progress().has_value());
    expect_untouched(c.name);
  }
  set_update_download_limits_for_testing(kLarge, 30);
}

// While the package arrives, a page loaded again learns of the update; a quit then removes the
// staging file at once.
TEST_F(SelfUpdateTest, ARunningDownloadIsKnownAndAQuitLeavesNoStagingFile) {
  publish("0.5.0");
  // A trickle, so the download is still on its way when looked at; it fails after two seconds.
  set_update_download_limits_for_testing(uint64_t{256} << 20, 2);
  server_->control(false, "/_control/fault",
                   {{"path", kPackagePath}, {"kind", "trickle"}, {"bytes", 200}, {"seconds", 0.5}});
  EXPECT_FALSE(launcher_update_in_progress().has_value());
  RecordingApp app;
  std::thread update([&] { (void)run_launcher_update(app); });
  std::optional<UpdateProgress> running;
  for (int i = 0; i < 400 && !(running = launcher_update_in_progress(), running && running->received > 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->version, "0.5.0");
  EXPECT_EQ(running->total, fs::file_size(package_));
  CliApp cli(nullptr);
  Result<Json> status = call_command(cli, "launcher_update_status", Json::object());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["version"], "0.5.0");
  EXPECT_GT((*status)["received"].get<uint64_t>(), 0u);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(app_dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 2u) << "the staging file beside the launcher";
  remove_update_staging_file();  // what the window does as it ends
  names.clear();
  for (const auto& e : fs::directory_iterator(app_dir_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"ombrax-launcher"});
  update.join();
  set_update_download_limits_for_testing(uint64_t{256} << 20, 30);
  EXPECT_FALSE(launcher_update_in_progress().has_value());
  expect_untouched("after the quit");
}

TEST_F(SelfUpdateTest, NoNewerVersionOrNoFeedEmitsNothing) {
  const std::string closed_url = closed_loopback_url();

  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"same version", [&] { publish("0.4.1"); }},
      {"older version", [&] { publish("0.3.9"); }},
      {"same version with build metadata", [&] { publish("0.4.1+7"); }},
      {"pre-release of the same version", [&] { publish("0.4.1-rc.1"); }},
      {"no feed published", [] {}},
      {"feed answered with 500",
       [&] {
         publish("0.5.0");
         server_->control(false, "/_control/fault",
                          {{"path", "/launcher/latest.json"}, {"kind", "status"}, {"status", 500}});
       }},
      {"feed that is not JSON",
       [&] {
         publish("0.5.0");
         write_file(feed_path(), "{\"version\": \"0.5.0\",");
       }},
      {"feed without end",
       [&] {
         publish("0.5.0");
         server_->control(false, "/_control/fault", {{"path", "/launcher/latest.json"}, {"kind", "endless"}});
       }},
      {"version that is not semantic",
       [&] {
         publish("0.5.0");
         Json f = feed();
         f["version"] = "v0.5";
         set_feed(f);
       }},
      {"newer version for another target only", [&] { publish("0.5.0", {"--target", "windows-x86_64"}); }},
      {"newer version without a signature",
       [&] {
         publish("0.5.0");
         Json f = feed();
         f["platforms"][update_target()].erase("signature");
         set_feed(f);
       }},
      {"unreachable server",
       [&] {
         publish("0.5.0");
         Config c = config();
         c.patch_base_url = closed_url;
         replace_config_for_testing(c);
       }},
  };
  for (const Case& c : cases) {
    server_->apply_config();
    reset_server();
    fs::remove_all(server_->publish_root() / "launcher");
    write_file(target_, kOldLauncher);
    c.arrange();
    RecordingApp app;
    UpdateOutcome outcome = run_launcher_update(app);
    EXPECT_NE(outcome.result, UpdateResult::kInstalled) << c.name;
    EXPECT_NE(outcome.result, UpdateResult::kFailed) << c.name;
    EXPECT_TRUE(app.events_snapshot().empty()) << c.name << ": " << app.events_snapshot().front().first;
    EXPECT_EQ(app.restarts, 0) << c.name;
    expect_untouched(c.name);
  }
}

// Through the command line, as a user who may not write to the launcher's folder, and for a launcher
// under /usr (even as root): nothing is fetched, offered or changed; the package manager updates.
TEST_F(SelfUpdateTest, InstallsThatMayNotReplaceThemselvesAreLeftAlone) {
  publish("0.5.0");
  fs::permissions(dir_.path(), fs::perms(0755));
  fs::permissions(app_dir_, fs::perms(0555));
  // The server's CA lives in its private state folder; the child gets a readable copy.
  const fs::path ca = dir_.path() / "ca.pem";
  fs::copy_file(server_->ca_file(), ca);
  fs::permissions(ca, fs::perms(0644));

  // So is the command line: the checkout may lie in a folder only its owner may enter.
  const fs::path cli = dir_.path() / "ombrax";
  fs::copy_file(kCli, cli);
  fs::permissions(cli, fs::perms(0755));

  std::vector<std::string> env = server_->child_env();
  env.push_back("OMBRAX_CA_FILE=" + ca.string());
  env.push_back("OMBRAX_UPDATE_TARGET=" + target_.string());
  // Root may write anywhere, so a root test run drops to the unprivileged user first.
  ProgramRun r = run_program({cli.string(), "self-update"}, env, [] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
  });
  EXPECT_EQ(r.code, 0) << r.out;
  Result<Json> line = parse_json(r.out);
  ASSERT_TRUE(line.ok()) << r.out;
  EXPECT_EQ((*line)["result"], "package_managed");
  EXPECT_FALSE(line->contains("version"));
  expect_untouched("unwritable folder");

  // A launcher reached through a link into /usr is the system's, whoever may write there.
  fs::permissions(app_dir_, fs::perms(0755));
  const fs::path linked = app_dir_ / "linked-launcher";
  fs::create_symlink("/usr/bin/env", linked);
  EXPECT_FALSE(platform::can_replace_executable(linked));
  EXPECT_TRUE(platform::can_replace_executable(target_));
  RecordingApp app;
  EXPECT_EQ(run_launcher_update(app, linked).result, UpdateResult::kPackageManaged);
  EXPECT_TRUE(app.events_snapshot().empty());
  fs::remove(linked);
}

// Through the command line, which updates the window launcher beside it: the feed is read against
// the version that launcher's file carries, which may be past the command line's own (the window
// updates itself alone).
TEST_F(SelfUpdateTest, CommandLineReadsTheFeedAgainstTheLauncherBesideIt) {
  // Both programs carry the stamp.
  EXPECT_EQ(version_stamped_in(kCli), std::optional<std::string>(kVersion));
  const fs::path window = fs::path(OMBRAX_BINARY_DIR) / "src" / "shell" / "gui" / "ombrax-launcher";
  if (fs::exists(window)) {
    EXPECT_EQ(version_stamped_in(window), std::optional<std::string>(kVersion));
  }
  publish("0.5.0");
  std::vector<std::string> env = server_->child_env();
  env.push_back("OMBRAX_UPDATE_TARGET=" + target_.string());
  struct Case {
    const char* stamped;
    const char* result;
  };
  const Case cases[] = {{"0.6.0", "up_to_date"}, {"0.5.0", "up_to_date"}, {"0.4.9", "installed"}};
  for (const Case& c : cases) {
    const std::string launcher =
        std::string("#!/bin/sh\necho old\n# \nOMBRAX-LAUNCHER-VERSION=") + c.stamped + "\n";
    write_file(target_, launcher);
    fs::permissions(target_, fs::perms(0755));
    ProgramRun r = run_program({kCli.string(), "self-update"}, env);
    // The result is the last line, after the events of an install.
    std::string out = r.out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    Result<Json> line = parse_json(out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1));
    ASSERT_TRUE(line.ok()) << c.stamped << ": " << r.out;
    EXPECT_EQ((*line)["result"], c.result) << c.stamped << ": " << r.out;
    EXPECT_EQ(r.code, 0) << c.stamped;
    const bool installed = std::string(c.result) == "installed";
    EXPECT_EQ(read_file(target_) == read_file(package_), installed) << c.stamped;
  }
}

// An update cut off mid-way leaves its staging file; the next start removes it, but never one that
// another process is still writing (it holds the file's lock).
TEST_F(SelfUpdateTest, NextStartRemovesWhatAnInterruptedUpdateLeft) {
  publish("0.4.1");
  const fs::path left = app_dir_ / ".ombrax-launcher.update-AbC123";
  const fs::path busy = app_dir_ / ".ombrax-launcher.update-XyZ789";
  const fs::path other = app_dir_ / ".other.update-AbC123";
  for (const fs::path& p : {left, busy, other}) write_file(p, "partial");
  const int held = open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  RecordingApp app;
  EXPECT_EQ(run_launcher_update(app).result, UpdateResult::kUpToDate);
  close(held);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(busy));
  EXPECT_TRUE(fs::exists(other));
}

// A restart after an update carries a mark that the new process takes (clearing it for its own
// children) and that stops it from checking again: a package that is not really newer cannot make
// the launcher restart over and over.
TEST_F(SelfUpdateTest, RestartIsMarkedAndAMarkedStartNeverUpdates) {
  const fs::path probe = dir_.path() / "probe";
  write_file(probe, "#!/bin/sh\necho \"$OMBRAX_RESTARTED_BY_UPDATE $*\"\n");
  fs::permissions(probe, fs::perms(0755));
  ProgramRun r = run_program({"/bin/true"}, {}, [&] {
    platform::restart_after_update(probe, {probe.string(), "ombrax://play/duskmarch"});
    _exit(126);
  });
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "1 ombrax://play/duskmarch\n");

  setenv("OMBRAX_RESTARTED_BY_UPDATE", "1", 1);
  EXPECT_TRUE(platform::take_update_restart_mark());
  EXPECT_EQ(std::getenv("OMBRAX_RESTARTED_BY_UPDATE"), nullptr);
  EXPECT_FALSE(platform::take_update_restart_mark());

  // It still removes what a download of an earlier run left (one the player quit during).
  publish("0.5.0");
  const fs::path left = app_dir_ / ".ombrax-launcher.update-AbC123";
  write_file(left, "partial");
  RecordingApp app(true);
  start_launcher_update(app, true);
  app.join();
  EXPECT_TRUE(app.events_snapshot().empty());
  EXPECT_EQ(app.restarts, 0);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(server_->control(false, "/_control/log", Json::object()).size(), 0u) << "the feed was read";
}

TEST_F(SelfUpdateTest, StartsOncePerProcess) {
  publish("0.4.1");
  RecordingApp app(true);
  start_launcher_update(app, false);
  start_launcher_update(app, false);
  app.join();
  EXPECT_EQ(app.spawned, 1);
  EXPECT_TRUE(app.events_snapshot().empty());
}

}  // namespace
}  // namespace ombrax
