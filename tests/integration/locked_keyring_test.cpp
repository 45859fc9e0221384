// A stored session behind a locked login keyring. The keyring is one of its own: the steps run as
// separate command-line processes inside a private session (its own bus and keyring daemon, and no
// unlock prompter), so the keyring the other tests share is never locked.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "account/session_store.h"
#include "support/devserver.h"
#include "support/temp_dir.h"

namespace ombrax {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string output;
};

// Runs `steps` (name, shell command) in a private session and returns each step's outcome. Every
// step is bounded, so a read that waits on the keyring shows up as exit code 124, not as a hang.
std::map<std::string, Outcome> run_in_private_session(const std::vector<std::pair<std::string, std::string>>& steps,
                                                      const std::vector<std::string>& env,
                                                      const std::filesystem::path& folder) {
  const std::filesystem::path keyring = folder / "keyring";
  const std::filesystem::path script = folder / "steps.sh";
  {
    std::ofstream out(script);
    out << "set -u\n";
    for (const std::string& kv : env) out << "export '" << kv << "'\n";
    out << "ombrax='" << OMBRAX_BINARY_DIR << "/src/ombrax'\n"
        << "lock() { gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets"
           " --method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"; }\n"
           // A second daemon given the (empty) password takes over, unlocked, without any prompt.
        << "unlock() { printf '\\n' | XDG_DATA_HOME=\"$OMBRAX_KEYRING_DIR\" XDG_RUNTIME_DIR=\"$OMBRAX_KEYRING_DIR/run\""
           " gnome-keyring-daemon --replace --unlock --components=secrets;"
           " for _ in $(seq 1 100); do secret-tool lookup xdg:schema \"$OMBRAX_APP_ID\" user session && return 0;"
           " sleep 0.1; done; }\n"
        << "step() { name=$1; shift; if [ \"$(type -t \"$1\")\" = function ]; then out=$(\"$@\" 2>&1);"
           " else out=$(timeout 30 \"$@\" 2>&1); fi; code=$?;"
           " printf '@@%s %d\\n%s\\n' \"$name\" $code \"$out\"; }\n";
    for (const auto& [name, command] : steps) out << "step " << name << " " << command << "\n";
  }
  const std::string cmd = "env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u OMBRAX_IN_SESSION -u DISPLAY"
                          " -u CI OMBRAX_KEYRING_DIR='" + keyring.string() + "' bash '" + OMBRAX_SOURCE_DIR +
                          "/scripts/session.sh' bash '" + script.string() + "' 2>/dev/null";
  std::map<std::string, Outcome> outcomes;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  std::string current;
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
    std::string line(buf);
    if (line.rfind("@@", 0) == 0) {
      const size_t space = line.find(' ');
      current = line.substr(2, space - 2);
      outcomes[current].exit_code = std::stoi(line.substr(space + 1));
    } else if (!current.empty()) {
      outcomes[current].output += line;
    }
  }
  if (p != nullptr) pclose(p);
  return outcomes;
}

TEST(LockedKeyring, ReadsNeverPromptNorSignOutAndLogoutNeverPretends) {
  DevServer server;
  TempDir folder;
  // The keyring is this test's alone, so a fixed application id is safe.
  const std::string app_id = "com.ombrax.launcher.locked";
  const std::string token = server.control(true, "/_control/token", Json::object())["token"];
  std::vector<std::string> env = server.child_env();
  env.push_back("OMBRAX_APP_ID=" + app_id);
  env.push_back("TOKEN=" + token);
  env.push_back("LOCALAPPDATA=" + (folder.path() / "local").string());
  // The picture of the window's first screen, which may show the player's name.
  const std::string picture = "\"$LOCALAPPDATA/Programs/OMBRAX/.cache/first-screen\"";

  const std::string locked_error = R"({"error":"keyring_locked"})";
  struct Step {
    std::string name;
    std::string command;
    int exit_code;
    std::string shows;  // a text the output holds ("" : anything)
  } steps[] = {
      {"store", "sh -c 'printf %s \"$TOKEN\" | secret-tool store --label=OMBRAX xdg:schema \"$OMBRAX_APP_ID\" user session'",
       0, ""},
      {"lock", "lock", 0, ""},
      // Every command that needs the token: the fixed code, at once, and nothing is sent.
      {"account_get", "$ombrax call account_get", 1, locked_error},
      {"friends_get", "$ombrax call friends_get", 1, locked_error},
      {"friend_action", "$ombrax call friend_action '{\"action\":\"accept\",\"body\":{\"id\":\"u-6001\"}}'", 1,
       locked_error},
      {"launch_game", "$ombrax call launch_game '{\"id\":\"duskmarch\"}'", 1, locked_error},
      {"account", "$ombrax account", 1, kKeyringLockedText},
      {"picture", "sh -c 'mkdir -p \"$LOCALAPPDATA/Programs/OMBRAX/.cache\" && echo x > " + picture + "'", 0, ""},
      // No prompter answers here, so signing out cannot delete the token and says so.
      {"logout_locked", "$ombrax logout", 1, "로그아웃하지 못했어요"},
      {"picture_kept", "test -f " + picture, 0, ""},
      {"unlock", "unlock", 0, token},
      // Still signed in after unlocking: nothing was deleted while locked.
      {"account_unlocked", "$ombrax account", 0, "플레이어#1234"},
      {"logout", "$ombrax logout", 0, "로그아웃했어요"},
      {"picture_gone", "test ! -e " + picture, 0, ""},
      {"gone", "secret-tool lookup xdg:schema \"$OMBRAX_APP_ID\" user session", 1, ""},
  };
  std::vector<std::pair<std::string, std::string>> commands;
  for (const Step& s : steps) commands.emplace_back(s.name, s.command);
  std::map<std::string, Outcome> outcomes = run_in_private_session(commands, env, folder.path());

  for (const Step& s : steps) {
    ASSERT_TRUE(outcomes.count(s.name)) << s.name << " did not run";
    const Outcome& o = outcomes[s.name];
    EXPECT_EQ(o.exit_code, s.exit_code) << s.name << ": " << o.output;
    if (!s.shows.empty()) {
      EXPECT_NE(o.output.find(s.shows), std::string::npos) << s.name << ": " << o.output;
    }
    if (s.name.find("logout_locked") == 0) {
      EXPECT_EQ(o.output.find("로그아웃했어요"), std::string::npos) << o.output;
    }
  }
  // The only request that reached the account API is the refresh made after unlocking.
  Json log = server.control(true, "/_control/log", Json::object())["requests"];
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["path"], "/auth/refresh");
}

}  // namespace
}  // namespace ombrax
