// Starts tools/devserver/devserver.py for a test binary: real HTTPS servers on 127.0.0.1 with a
// throw-away CA, and a configuration that points the launcher's code at them.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/json.h"

namespace ombrax {

// "https://127.0.0.1:PORT" for a loopback port that nothing listens on (bound once to learn a free
// number, then closed): a server that cannot be reached.
std::string closed_loopback_url();

class DevServer {
 public:
  // Starts the servers (publish tree under state_dir()/publish unless given) and waits for them.
  explicit DevServer(const std::filesystem::path& publish_root = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  std::string patch_base_url() const { return "https://127.0.0.1:" + std::to_string(patch_port_); }
  std::string account_base_url() const { return "https://127.0.0.1:" + std::to_string(account_port_); }
  const std::string& ca_file() const { return ca_file_; }
  const std::filesystem::path& state_dir() const { return state_.path(); }
  std::filesystem::path publish_root() const { return publish_root_; }

  // Points config() at these servers (patch base, account API, sign-in page, CA file).
  void apply_config() const;

  // Environment for a child process that should use these servers (KEY=VALUE lines).
  std::vector<std::string> child_env() const;

  // POSTs a JSON body to a path on either server (for their /_control endpoints) and returns the
  // parsed reply; aborts the test on failure.
  Json control(bool account, const std::string& path, const Json& body) const;

  // Targets of the content requests ("/files/" and "/blobs/") the patch server received since its
  // last reset, in order.
  std::vector<std::string> content_requests() const;

 private:
  TempDir state_;
  std::filesystem::path publish_root_;
  pid_t pid_ = -1;
  int patch_port_ = 0;
  int account_port_ = 0;
  std::string ca_file_;
};

// Fixture of a suite that shares one development server: each test starts with the configuration
// pointed at it and the patch server's faults and request log cleared.
class DevServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new DevServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    server_->apply_config();
    reset_server();
  }

  // Clears the patch server's faults and request log.
  static void reset_server() { server_->control(false, "/_control/reset", Json::object()); }

  static inline DevServer* server_ = nullptr;
};

}  // namespace ombrax
