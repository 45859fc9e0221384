#include "support/devserver.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/config.h"

namespace fs = std::filesystem;

namespace ombrax {

std::string closed_loopback_url() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

DevServer::DevServer(const fs::path& publish_root)
    : publish_root_(publish_root.empty() ? state_.path() / "publish" : publish_root) {
  fs::create_directories(publish_root_);
  const std::string script = std::string(OMBRAX_SOURCE_DIR) + "/tools/devserver/devserver.py";
  const std::string state = state_.path().string();
  const std::string publish = publish_root_.string();
  pid_ = fork();
  if (pid_ == 0) {
    // A test binary that aborts must not leave the server holding its output pipe open.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execlp("python3", "python3", script.c_str(), "--state-dir", state.c_str(), "--publish-root",
           publish.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  const fs::path ports = state_.path() / "ports.json";
  // Generous: on a loaded machine the server's first start (a fresh CA and keys) can take long.
  for (int i = 0; i < 2400 && !fs::exists(ports); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::ifstream in(ports);
  std::stringstream text;
  text << in.rdbuf();
  Result<Json> j = parse_json(text.str());
  if (!j) {
    // A failure in a suite's set-up would only mark its tests as skipped; a server that cannot start
    // must fail every test that needs it.
    std::fprintf(stderr, "development server did not start: %s\n", j.error().c_str());
    std::abort();
  }
  patch_port_ = j->value("patch", 0);
  account_port_ = j->value("account", 0);
  ca_file_ = j->value("ca", "");
}

DevServer::~DevServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
}

void DevServer::apply_config() const {
  Config c = config();
  c.patch_base_url = patch_base_url();
  c.account_api_url = account_base_url();
  c.signin_url = account_base_url() + "/signin";
  c.web_origin = account_base_url();
  c.ca_file = ca_file_;
  replace_config_for_testing(c);
}

std::vector<std::string> DevServer::child_env() const {
  return {"OMBRAX_PATCH_BASE_URL=" + patch_base_url(), "OMBRAX_ACCOUNT_API_URL=" + account_base_url(),
          "OMBRAX_SIGNIN_URL=" + account_base_url() + "/signin", "OMBRAX_WEB_ORIGIN=" + account_base_url(),
          "OMBRAX_CA_FILE=" + ca_file_};
}

namespace {
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}
}  // namespace

Json DevServer::control(bool account, const std::string& path, const Json& body) const {
  CURL* curl = curl_easy_init();
  std::string url = (account ? account_base_url() : patch_base_url()) + path;
  std::string payload = to_compact(body), reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  EXPECT_EQ(rc, CURLE_OK) << url;
  EXPECT_EQ(status, 200) << url << " " << reply;
  Result<Json> j = parse_json(reply.empty() ? "null" : reply);
  return j ? *j : Json();
}

std::vector<std::string> DevServer::content_requests() const {
  const Json log = control(false, "/_control/log", Json::object());
  std::vector<std::string> out;
  if (!log.is_array()) return out;
  for (const Json& target : log) {
    const std::string t = target;
    if (t.find("/files/") != std::string::npos || t.find("/blobs/") != std::string::npos) out.push_back(t);
  }
  return out;
}

}  // namespace ombrax
