// The session token in the desktop's real Secret Service. These tests need a session bus with an
// unlocked keyring: run them inside scripts/session.sh (scripts/test.sh does).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "account/session_store.h"
#include "account_fixture.h"
#include "platform/secret_store.h"

namespace ombrax {
namespace {

class SessionStore : public AccountTest {
 protected:
  static std::optional<std::string> stored() { return platform::read_secret(test_app_id(), "session"); }

  // Runs the command-line tool with this process's application id and servers; returns its output.
  std::string run_cli(const std::string& verb, int* exit_code = nullptr) {
    std::string cmd = "env OMBRAX_APP_ID=" + test_app_id();
    for (const std::string& kv : server_->child_env()) cmd += " '" + kv + "'";
    cmd += " " + std::string(OMBRAX_BINARY_DIR) + "/src/ombrax " + verb + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    int status = p != nullptr ? pclose(p) : -1;
    if (exit_code != nullptr) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
  }
};

TEST_F(SessionStore, LoadWithNothingStoredFindsNothingAndCreatesNothing) {
  EXPECT_FALSE(load_session_token().has_value());
  EXPECT_FALSE(stored().has_value());
  forget_session_slot_for_testing();
  EXPECT_FALSE(load_session_token().has_value());
}

TEST_F(SessionStore, StoreLoadAndClear) {
  const std::string tokens[] = {"st_simple", "한글 토큰 ✓", std::string(5000, 'k')};
  for (const std::string& token : tokens) {
    ASSERT_TRUE(store_session_token(token).ok());
    EXPECT_EQ(stored().value_or("<none>"), token);
    EXPECT_EQ(load_session_token().value_or("<none>"), token);
    // A new run starts with an empty slot and finds the stored secret.
    forget_session_slot_for_testing();
    EXPECT_EQ(load_session_token().value_or("<none>"), token);
  }
  ASSERT_TRUE(store_session_token("replaced").ok());
  EXPECT_EQ(stored().value_or("<none>"), "replaced");
  clear_session_token();
  EXPECT_FALSE(load_session_token().has_value());
  EXPECT_FALSE(stored().has_value());
  clear_session_token();  // nothing there: still quiet
  EXPECT_FALSE(stored().has_value());
}

TEST_F(SessionStore, TheSlotAnswersUntilClearedOrReplaced) {
  ASSERT_TRUE(store_session_token("in-memory").ok());
  // Changed behind the slot's back, the store is not consulted while the slot holds a token.
  ASSERT_TRUE(platform::write_secret(test_app_id(), "session", "x", "changed-outside"));
  EXPECT_EQ(load_session_token().value_or(""), "in-memory");
  forget_session_slot_for_testing();
  EXPECT_EQ(load_session_token().value_or(""), "changed-outside");
}

TEST_F(SessionStore, AnotherProgramSeesTheSecret) {
  ASSERT_TRUE(store_session_token("visible-token").ok());
  int code = -1;
  std::string out;
  {
    FILE* p = popen(("secret-tool search --all xdg:schema " + test_app_id() + " user session 2>&1").c_str(), "r");
    char buf[512];
    while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    code = p != nullptr ? pclose(p) : -1;
  }
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("label = OMBRAX Launcher\n"), std::string::npos) << out;
  EXPECT_NE(out.find("secret = visible-token\n"), std::string::npos) << out;
  EXPECT_NE(out.find("attribute.user = session\n"), std::string::npos) << out;
}

TEST_F(SessionStore, ATokenOutlivesTheProcessThatStoredIt) {
  const std::string token = sign_in();
  // The next run (the command-line tool) reads it, refreshes it and stores the rotated one...
  int code = -1;
  std::string out = run_cli("account", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("플레이어#1234"), std::string::npos) << out;
  EXPECT_EQ(out.find(token), std::string::npos) << "the token must never be printed";
  // ...which this process then finds as a new run would.
  forget_session_slot_for_testing();
  const std::optional<std::string> rotated = load_session_token();
  ASSERT_TRUE(rotated.has_value());
  EXPECT_NE(*rotated, token);

  out = run_cli("friends", &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("친구 3/4"), std::string::npos) << out;
  EXPECT_NE(out.find("별빛#2001\t온라인"), std::string::npos) << out;
  EXPECT_NE(out.find("받은 요청\n  새벽#6001"), std::string::npos) << out;
  EXPECT_NE(out.find("보낸 요청\n  바람#7002"), std::string::npos) << out;

  out = run_cli("logout", &code);
  EXPECT_EQ(code, 0) << out;
  forget_session_slot_for_testing();
  EXPECT_FALSE(load_session_token().has_value());
  out = run_cli("account", &code);
  EXPECT_EQ(out, "로그아웃 상태\n");
}

}  // namespace
}  // namespace ombrax
