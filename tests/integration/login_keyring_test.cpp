// `ombrax login` from the browser to the stored token, on desktops whose keyring is missing, locked or
// ready. Each case runs the real command line in a session of its own: a stand-in browser
// (tests/e2e/fake_browser.py, the desktop's https handler there) signs in on the development site and
// hands the returning link to `ombrax LINK`, which passes it to the waiting `ombrax login`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/devserver.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// A session bus that starts no services: nothing answers for the Secret Service on it.
constexpr const char* kBareBus =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
    "<allow own=\"*\"/></policy></busconfig>\n";

// Private desktop folders with the stand-in browser as the https handler, then `body`.
std::string desktop_script(const fs::path& work, const std::vector<std::string>& env, const std::string& body) {
  std::string s = "set -u\n";
  for (const std::string& kv : env) s += "export '" + kv + "'\n";
  s += "W='" + work.string() + "'\n"
       "ombrax='" + std::string(OMBRAX_BINARY_DIR) + "/src/ombrax'\n"
       "export HOME=\"$W/home\" XDG_DATA_HOME=\"$W/data\" XDG_CONFIG_HOME=\"$W/config\" LOCALAPPDATA=\"$W/local\"\n"
       "export XDG_RUNTIME_DIR=\"$W/run\" OMBRAX_E2E_BROWSER_OPEN=\"$ombrax\"\n"
       "mkdir -p \"$HOME\" \"$XDG_DATA_HOME/applications\" \"$XDG_CONFIG_HOME\" \"$XDG_RUNTIME_DIR\"\n"
       "chmod 700 \"$XDG_RUNTIME_DIR\"\n"
       "printf '[Desktop Entry]\\nType=Application\\nName=Browser\\nExec=python3 \"%s\" %%u\\n"
       "MimeType=x-scheme-handler/https;\\n' '" + std::string(OMBRAX_SOURCE_DIR) + "/tests/e2e/fake_browser.py'"
       " > \"$XDG_DATA_HOME/applications/test-browser.desktop\"\n"
       "printf '[Default Applications]\\nx-scheme-handler/https=test-browser.desktop\\n'"
       " > \"$XDG_CONFIG_HOME/mimeapps.list\"\n";
  return s + body;
}

// One `ombrax login` (its exit code and output in files), then `ombrax account`.
constexpr const char* kLoginThenAccount =
    "timeout 60 \"$ombrax\" login > \"$W/login.out\" 2> \"$W/login.err\"; echo $? > \"$W/login.code\"\n"
    "timeout 30 \"$ombrax\" account > \"$W/account.out\" 2>&1; echo $? > \"$W/account.code\"\n";

constexpr const char* kClean = "env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u OMBRAX_IN_SESSION -u CI ";

std::string run_shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  if (p != nullptr) pclose(p);
  return out;
}

TEST(LoginKeyring, ASignInIsReportedOnlyOnceItsTokenIsStored) {
  DevServer server;
  const std::string app_id = "com.ombrax.launcher.keyring" + std::to_string(getpid());
  std::vector<std::string> env = server.child_env();
  env.push_back("OMBRAX_APP_ID=" + app_id);
  const std::string not_kept = "로그인 정보를 저장하지 못해 로그인이 유지되지 않아요: ";
  const std::string no_store = not_kept + "로그인 정보를 보관할 키링(Secret Service)이 이 데스크톱에 없어요";

  enum class Session { kNoBus, kBareBus, kKeyring };
  struct Case {
    const char* name;
    Session session;
    std::string before;  // shell lines run before the sign-in
    int code;
    std::string says;    // in `ombrax login`'s error output
    bool kept;
  } cases[] = {
      {"no session bus", Session::kNoBus, "", 1, no_store, false},
      {"a bus without a Secret Service", Session::kBareBus, "", 1, no_store, false},
      // The unlock prompt is raised (the keyring then answers it as dismissed: nobody is there).
      {"a locked keyring",
       Session::kKeyring,
       "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets"
       " --method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null\n"
       "dbus-monitor --session \"type='method_call',interface='org.freedesktop.Secret.Prompt'\""
       " > \"$W/prompts.txt\" 2>/dev/null & monitor=$!\n"
       "sleep 0.5\n"
       "trap 'kill $monitor 2>/dev/null' EXIT\n",
       1, not_kept + "키링이 잠겨 있어요", false},
      {"an unlocked keyring", Session::kKeyring, "", 0, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const fs::path script = work.path() / "case.sh";
    write_file(script, desktop_script(work.path(), env, c.before + kLoginThenAccount));
    const std::string clean = kClean;
    std::string command;
    switch (c.session) {
      case Session::kNoBus:
        command = clean + "bash '" + script.string() + "'";
        break;
      case Session::kBareBus:
        write_file(work.path() / "bus.conf", kBareBus);
        command = clean + "dbus-run-session --config-file='" + (work.path() / "bus.conf").string() + "' -- bash '" +
                  script.string() + "'";
        break;
      case Session::kKeyring:
        command = clean + "-u DISPLAY OMBRAX_KEYRING_DIR='" + (work.path() / "keyring").string() + "' bash '" +
                  OMBRAX_SOURCE_DIR + "/scripts/session.sh' bash '" + script.string() + "'";
        break;
    }
    const std::string shell = run_shell(command + " 2>&1");
    const std::string err = read_file(work.path() / "login.err");
    EXPECT_EQ(read_file(work.path() / "login.code"), std::to_string(c.code) + "\n") << err << shell;
    if (!c.says.empty()) {
      EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
    if (c.code == 0) {
      EXPECT_EQ(read_file(work.path() / "login.out").rfind("플레이어#1234", 0), 0u) << read_file(work.path() / "login.out");
    } else {
      EXPECT_EQ(read_file(work.path() / "login.out"), "") << "no account is printed for a sign-in that was not kept";
    }
    // Whatever `ombrax login` said, `ombrax account` agrees with it.
    const std::string account = read_file(work.path() / "account.out");
    EXPECT_EQ(account.find("플레이어#1234") != std::string::npos, c.kept) << account;
    if (!c.before.empty()) {
      EXPECT_NE(read_file(work.path() / "prompts.txt").find("member=Prompt"), std::string::npos)
          << "no unlock prompt was raised";
    }
  }
}

// A second `ombrax login` while one waits is told so, and hands nothing to the one that waits.
TEST(LoginKeyring, ASecondLoginIsToldThatASignInIsWaiting) {
  DevServer server;
  TempDir work;
  std::vector<std::string> env = server.child_env();
  env.push_back("OMBRAX_APP_ID=com.ombrax.launcher.twologins" + std::to_string(getpid()));
  const fs::path script = work.path() / "case.sh";
  write_file(script, desktop_script(work.path(), env,
                                    "OMBRAX_E2E_BROWSER_FOLLOW=0 \"$ombrax\" login 2> \"$W/first.err\" & first=$!\n"
                                    "for _ in $(seq 1 400); do grep -q '브라우저에서' \"$W/first.err\" && break; sleep 0.05; done\n"
                                    "timeout 30 \"$ombrax\" login 2> \"$W/second.err\"; echo $? > \"$W/second.code\"\n"
                                    "sleep 0.5\n"
                                    "kill -INT $first; wait $first\n"));
  const std::string shell = run_shell(std::string(kClean) + "bash '" + script.string() + "' 2>&1");
  EXPECT_EQ(read_file(work.path() / "second.code"), "1\n") << shell;
  EXPECT_NE(read_file(work.path() / "second.err").find("다른 곳에서 이미 로그인을 기다리고 있어요"), std::string::npos)
      << read_file(work.path() / "second.err");
  const std::string first = read_file(work.path() / "first.err");
  EXPECT_NE(first.find("브라우저에서 로그인하면 자동으로 돌아와요"), std::string::npos) << first;
  EXPECT_EQ(first.find("열지 않았어요"), std::string::npos) << first;
}

}  // namespace
}  // namespace ombrax
