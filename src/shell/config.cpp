#include "shell/config.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/config_build.h"
#include "shell/version_stamp.h"

namespace ombrax {
namespace {

// Every program reads its configuration, so every program file carries this stamp of its version.
[[gnu::used]] const char kVersionStamp[] = OMBRAX_VERSION_MARK OMBRAX_VERSION "\n";

std::string setting(const char* name, const char* built_in) {
#if OMBRAX_DEV_OVERRIDES
  if (const char* v = std::getenv(name)) return v;
#else
  (void)name;
#endif
  return built_in;
}

std::string strip_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

Config materialise() {
  Config c;
  c.app_id = setting("OMBRAX_APP_ID", OMBRAX_BUILD_APP_ID);
  c.patch_base_url = strip_trailing_slash(setting("OMBRAX_PATCH_BASE_URL", OMBRAX_BUILD_PATCH_BASE_URL));
  c.account_api_url = strip_trailing_slash(setting("OMBRAX_ACCOUNT_API_URL", OMBRAX_BUILD_ACCOUNT_API_URL));
  c.signin_url = setting("OMBRAX_SIGNIN_URL", OMBRAX_BUILD_SIGNIN_URL);
  c.web_origin = strip_trailing_slash(setting("OMBRAX_WEB_ORIGIN", OMBRAX_BUILD_WEB_ORIGIN));
  c.game_public_key = setting("OMBRAX_GAME_PUBLIC_KEY", OMBRAX_BUILD_GAME_PUBLIC_KEY);
  c.update_public_key = setting("OMBRAX_UPDATE_PUBLIC_KEY", OMBRAX_BUILD_UPDATE_PUBLIC_KEY);
  c.ca_file = setting("OMBRAX_CA_FILE", OMBRAX_BUILD_CA_FILE);
  c.wine = setting("OMBRAX_WINE", OMBRAX_BUILD_WINE);
  c.dev_overrides = OMBRAX_DEV_OVERRIDES;
  return c;
}

// scheme://host[:port] of an absolute URL; the whole text when it has no path.
std::string origin_of(const std::string& url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  auto path = url.find('/', scheme_end + 3);
  return path == std::string::npos ? url : url.substr(0, path);
}

}  // namespace

namespace {
std::atomic<const Config*> current{nullptr};
std::once_flag materialised;
}  // namespace

const Config& config() {
  std::call_once(materialised, [] {
    static const Config built = materialise();
    const Config* expected = nullptr;
    current.compare_exchange_strong(expected, &built);
  });
  return *current.load();
}

void replace_config_for_testing(Config replacement) {
  (void)config();
  // Earlier values stay alive: other threads may still hold references to them.
  static std::mutex mu;
  static std::vector<std::unique_ptr<Config>> kept;
  std::lock_guard<std::mutex> lock(mu);
  kept.push_back(std::make_unique<Config>(std::move(replacement)));
  current.store(kept.back().get());
}

std::string patch_origin() { return origin_of(config().patch_base_url); }

std::string update_endpoint() { return config().patch_base_url + "/launcher/latest.json"; }

std::string content_security_policy() {
  const Config& c = config();
  const std::string patch = patch_origin();
  const std::string web = origin_of(c.web_origin);
  const std::string self_scheme = std::string(kAssetScheme) + ":";
  return "default-src 'self'; img-src 'self' data: " + patch + " " + web +
         "; style-src 'self' 'unsafe-inline'; connect-src " + self_scheme + " " + patch;
}

}  // namespace ombrax
