#include "games/status.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "games/apply.h"
#include "games/busy_set.h"
#include "shell/cli_app.h"
#include "shell/config.h"
#include "support/devserver.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

class StatusTest : public DevServerTest {
 protected:
  void SetUp() override {
    DevServerTest::SetUp();
    setenv("LOCALAPPDATA", local_.path().c_str(), 1);
    announce(R"({"version":"1.0.0"})");
    game_ = *find_game("duskmarch");
  }
  void TearDown() override { unsetenv("LOCALAPPDATA"); }

  void announce(const std::string& body) { write_file(server_->publish_root() / "duskmarch" / "latest.json", body); }
  // An install as a job leaves it: the executable, "version.txt" and the list of the version's files.
  void install(const std::optional<std::string>& version_txt) {
    write_file(executable_path(game_), "MZ");
    write_file(install_folder(game_) / "data" / "a.pak", "pak");
    if (version_txt) write_file(version_file(game_), *version_txt);
    Manifest m;
    m.version = read_local_version(game_).value_or("");
    m.files = {{"GlaiveRun.exe", 2, ""}, {"data/a.pak", 3, ""}};
    fs::create_directories(install_folder(game_) / "_launcher");
    ASSERT_TRUE(write_installed_list(install_folder(game_), m).ok());
  }
  void point_at_closed_port() {
    Config c = config();
    c.patch_base_url = closed_loopback_url();
    replace_config_for_testing(c);
  }
  Json status() {
    CliApp app(nullptr);
    Result<Json> r = call_command(app, "game_status", Json{{"id", "duskmarch"}});
    EXPECT_TRUE(r.ok()) << r.error();
    return r ? *r : Json();
  }

  TempDir local_;
  Game game_;
};

TEST_F(StatusTest, AnswersTheSevenKeysInOrder) {
  Json s = status();
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "state", "local_version", "latest_version", "offline",
                                            "offline_reason", "install_dir"}));
  EXPECT_EQ(s["id"], "duskmarch");
  EXPECT_EQ(s["install_dir"], (local_.path() / "Programs" / "OMBRAX" / "DuskMarch").string());

  CliApp app(nullptr);
  Result<Json> unknown = call_command(app, "game_status", Json{{"id", "nope"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "모르는 게임: nope");
}

TEST_F(StatusTest, StateTable) {
  enum class Server { kUp, kDown };
  struct Case {
    const char* name;
    bool installed;
    std::optional<std::string> version_txt;
    std::string announced;
    Server server;
    bool busy;
    std::string state;
    std::string damage = "";  // done to the install after it was made
  };
  const std::vector<Case> cases = {
      {"not installed, online", false, std::nullopt, "1.0.0", Server::kUp, false, "not_installed"},
      {"not installed, offline", false, std::nullopt, "1.0.0", Server::kDown, false, "not_installed"},
      {"installed, same version", true, "1.0.0\r\n", "1.0.0", Server::kUp, false, "ready"},
      {"installed, offline", true, "1.0.0", "1.0.0", Server::kDown, false, "ready"},
      // Ready needs the version's files in place, offline too.
      {"installed, offline, no version file", true, std::nullopt, "1.0.0", Server::kDown, false, "update"},
      {"a listed file missing", true, "1.0.0", "1.0.0", Server::kUp, false, "update", "missing"},
      {"a listed file missing, offline", true, "1.0.0", "1.0.0", Server::kDown, false, "update", "missing"},
      {"a listed file of the wrong size", true, "1.0.0", "1.0.0", Server::kUp, false, "update", "size"},
      {"the list names another version", true, "1.0.0", "1.0.0", Server::kUp, false, "update", "other"},
      // An install by an earlier launcher, which kept no list: "version.txt" alone decides.
      {"no list, offline", true, "1.0.0", "1.0.0", Server::kDown, false, "ready", "nolist"},
      {"no list, same version", true, "1.0.0", "1.0.0", Server::kUp, false, "ready", "nolist"},
      {"no list, other version", true, "1.0.0", "1.1.0", Server::kUp, false, "update", "nolist"},
      {"no list, no version file, offline", true, std::nullopt, "1.0.0", Server::kDown, false, "update", "nolist"},
      {"an unreadable list", true, "1.0.0", "1.0.0", Server::kUp, false, "update", "broken"},
      {"installed, no version file", true, std::nullopt, "1.0.0", Server::kUp, false, "update"},
      {"installed, blank version file", true, " \n", "1.0.0", Server::kUp, false, "update"},
      {"installed, newer local version", true, "1.0.1", "1.0.0", Server::kUp, false, "update"},
      {"announced with a trailing blank", true, "1.0.0 \n", "1.0.0 ", Server::kUp, false, "update"},
      {"version differs in case", true, "V1", "v1", Server::kUp, false, "update"},
      {"busy beats everything", true, "1.0.0", "1.0.0", Server::kUp, true, "busy"},
      {"busy while not installed and offline", false, std::nullopt, "1.0.0", Server::kDown, true, "busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(local_.path() / "Programs");
    server_->apply_config();
    if (c.installed) install(c.version_txt);
    const fs::path pak = install_folder(game_) / "data" / "a.pak";
    const fs::path list = install_folder(game_) / "_launcher" / "installed.json";
    if (c.damage == "missing") fs::remove(pak);
    if (c.damage == "size") write_file(pak, "");
    if (c.damage == "other") write_file(list, R"({"version":"0.9.0","files":[]})");
    if (c.damage == "nolist") fs::remove(list);
    if (c.damage == "broken") write_file(list, R"({"version":"1.0.0","files":[)");
    announce(Json{{"version", c.announced}}.dump());
    if (c.server == Server::kDown) point_at_closed_port();
    if (c.busy) {
      ASSERT_TRUE(busy_admit("duskmarch"));
    }
    Json s = status();
    if (c.busy) busy_remove("duskmarch");

    EXPECT_EQ(s["state"], c.state);
    const bool offline = c.server == Server::kDown;
    EXPECT_EQ(s["offline"], offline);
    if (offline) {
      EXPECT_TRUE(s["latest_version"].is_null());
      ASSERT_TRUE(s["offline_reason"].is_string());
      EXPECT_FALSE(s["offline_reason"].get<std::string>().empty());
    } else {
      EXPECT_EQ(s["latest_version"], c.announced);
      EXPECT_TRUE(s["offline_reason"].is_null());
    }
    const std::optional<std::string> local = read_local_version(game_);
    EXPECT_EQ(s["local_version"], local ? Json(*local) : Json(nullptr));
  }
}

TEST_F(StatusTest, WhatCountsAsAnAnnouncement) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> version;  // nothing: offline
  };
  const std::vector<Case> cases = {
      {"extra members", R"({"notes":"x","version":"2.0","version_2":3})", "2.0"},
      {"version not trimmed", "{\"version\":\" 2.0\\n\"}", " 2.0\n"},
      {"version a number", R"({"version":2})", std::nullopt},
      {"version twice", R"({"version":"2.0","version":"2.0"})", std::nullopt},
      {"no version", R"({"latest":"2.0"})", std::nullopt},
      {"not an object", R"(["2.0"])", std::nullopt},
      {"not JSON", "2.0", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\":\"2.0\"}", std::nullopt},
  };
  Result<HttpClient> client = make_patch_client();
  ASSERT_TRUE(client.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    announce(c.body);
    Result<std::string> v = fetch_latest_version(*client, game_);
    ASSERT_EQ(v.ok(), c.version.has_value()) << (v ? *v : v.error());
    if (c.version) {
      EXPECT_EQ(*v, *c.version);
    } else {
      EXPECT_FALSE(v.error().empty());
    }
  }
}

TEST_F(StatusTest, ServerFaultsMakeTheStatusOffline) {
  install("1.0.0");
  fs::remove(server_->publish_root() / "duskmarch" / "latest.json");
  Json s = status();
  EXPECT_EQ(s["state"], "ready");
  EXPECT_EQ(s["offline"], true);
  EXPECT_NE(s["offline_reason"].get<std::string>().find("404"), std::string::npos) << s["offline_reason"];

  announce(R"({"version":"1.0.0"})");
  server_->control(false, "/_control/fault",
                   Json{{"path", "/duskmarch/latest.json"}, {"kind", "status"}, {"status", 503}, {"times", 1}});
  s = status();
  EXPECT_EQ(s["offline"], true);
  EXPECT_NE(s["offline_reason"].get<std::string>().find("503"), std::string::npos) << s["offline_reason"];

  server_->control(false, "/_control/fault", Json{{"path", "/duskmarch/latest.json"}, {"kind", "close"}, {"times", 1}});
  s = status();
  EXPECT_EQ(s["offline"], true);
  EXPECT_FALSE(s["offline_reason"].get<std::string>().empty());

  // An announcement without end is cut off at its size limit, naming the file.
  server_->control(false, "/_control/fault", Json{{"path", "/duskmarch/latest.json"}, {"kind", "endless"}, {"times", 1}});
  s = status();
  EXPECT_EQ(s["offline"], true);
  EXPECT_EQ(s["offline_reason"], "파일이 너무 커요: latest.json");
  EXPECT_EQ(s["state"], "ready");

  // A slow answer that arrives well within the bound is still an answer.
  server_->control(false, "/_control/fault",
                   Json{{"path", "/duskmarch/latest.json"}, {"kind", "stall"}, {"seconds", 2}, {"times", 1}});
  s = status();
  EXPECT_EQ(s["offline"], false) << s["offline_reason"];
  EXPECT_EQ(s["latest_version"], "1.0.0");
  EXPECT_EQ(s["state"], "ready");
}

TEST_F(StatusTest, ByteOrderMarkInTheVersionFileAlwaysMeansUpdate) {
  install("\xEF\xBB\xBF" "1.0.0");
  for (int i = 0; i < 2; ++i) {
    Json s = status();
    EXPECT_EQ(s["state"], "update");
    EXPECT_EQ(s["local_version"], "\xEF\xBB\xBF" "1.0.0");
    EXPECT_EQ(s["latest_version"], "1.0.0");
  }
}

TEST_F(StatusTest, EveryFetchAsksForAFreshUrl) {
  Result<HttpClient> client = make_patch_client();
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(fetch_latest_version(*client, game_).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  ASSERT_TRUE(fetch_latest_version(*client, game_).ok());
  Json log = server_->control(false, "/_control/log", Json::object());
  ASSERT_EQ(log.size(), 2u) << log;
  for (const Json& target : log) {
    const std::string t = target.get<std::string>();
    const std::string prefix = "/duskmarch/latest.json?t=";
    ASSERT_EQ(t.rfind(prefix, 0), 0u) << t;
    const std::string digits = t.substr(prefix.size());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << t;
    EXPECT_GE(digits.size(), 13u) << t;  // milliseconds since 1970, not seconds
  }
  EXPECT_NE(log[0], log[1]);
}

TEST_F(StatusTest, CommandLineVerbPrintsReadableLines) {
  install("0.9.0");
  std::string cmd;
  for (const std::string& kv : server_->child_env()) cmd += "'" + kv + "' ";
  // Leak checks stay with the tests of the command-line shell; this one reads the output only.
  cmd = "env LOCALAPPDATA='" + local_.path().string() + "' " + cmd + "'" + OMBRAX_BINARY_DIR +
        "/src/ombrax' status duskmarch 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 512> buf;
  for (size_t n; (n = fread(buf.data(), 1, buf.size(), p)) > 0;) out.append(buf.data(), n);
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_NE(out.find("상태: 업데이트 필요 (update)"), std::string::npos) << out;
  EXPECT_NE(out.find("설치된 버전: 0.9.0"), std::string::npos) << out;
  EXPECT_NE(out.find("최신 버전: 1.0.0"), std::string::npos) << out;
  EXPECT_NE(out.find("설치 폴더: " + install_folder(game_).string()), std::string::npos) << out;
  EXPECT_EQ(out.find("오프라인"), std::string::npos) << out;
}

}  // namespace
}  // namespace ombrax
