// Shared set-up of the account tests: one development server per test binary, a fresh account
// store per test, and a per-process application id so that tests running side by side in one
// desktop session never share the stored session secret.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "account/session_store.h"
#include "platform/secret_store.h"
#include "shell/config.h"
#include "support/devserver.h"

namespace ombrax {

class AccountTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (server_ == nullptr) server_ = new DevServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // Every account test checks where the token ends up, so each needs the real Secret Service.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(bus != nullptr && bus[0] != '\0')
        << "no D-Bus session bus: run the account tests inside scripts/session.sh";
    ASSERT_TRUE(platform::write_secret(test_app_id(), "probe", "probe", "x"))
        << "the Secret Service did not store a secret (is the keyring unlocked?): run the account tests "
           "inside scripts/session.sh";
    ASSERT_TRUE(platform::delete_secret(test_app_id(), "probe"));
    server_->apply_config();
    Config c = config();
    c.app_id = test_app_id();
    replace_config_for_testing(c);
    server_->control(true, "/_control/reset", Json::object());
    clear_session_token();
  }
  void TearDown() override { clear_session_token(); }

  static std::string test_app_id() { return "com.ombrax.launcher.test" + std::to_string(getpid()); }

  // A valid session token issued by the server for the demo user, stored as after a sign-in.
  std::string sign_in() {
    std::string token = server_->control(true, "/_control/token", Json::object())["token"];
    EXPECT_TRUE(store_session_token(token).ok());
    return token;
  }

  // The next `times` requests to `path` get this answer instead of the real one.
  void fault(const std::string& path, int status, std::optional<std::string> body = std::nullopt, int times = 1) {
    Json f = {{"path", path}, {"status", status}, {"times", times}};
    if (body) f["body"] = *body;
    server_->control(true, "/_control/fault", f);
  }

  // Requests the account server has seen since the last reset (control requests excluded).
  Json requests() { return server_->control(true, "/_control/log", Json::object())["requests"]; }

  // Points the account API at a loopback port where nothing listens.
  void point_at_closed_port() {
    Config c = config();
    c.account_api_url = closed_loopback_url();
    replace_config_for_testing(c);
  }

  static inline DevServer* server_ = nullptr;
};

}  // namespace ombrax
