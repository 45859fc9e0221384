#include "shell/self_update.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/link_scheme.h"
#include "platform/self_install.h"
#include "shell/config.h"
#include "util/json.h"
#include "util/semver.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

constexpr long kConnectTimeoutMs = 10'000;
// A server that stops sending for this long ends the transfer instead of holding the task forever.
constexpr long kStallTimeoutS = 30;
constexpr long kFeedTimeoutMs = 60'000;
// The feed is a few hundred bytes; anything near this is not a feed.
constexpr uint64_t kFeedMaxBytes = 1u << 20;
// A launcher package is some MiB. A body past this is no package: it would only fill the disk beside
// the executable before its signature could be checked.
constexpr uint64_t kPackageMaxBytes = uint64_t{256} << 20;
// The package must arrive at 1 KiB a second on average over any 30 seconds: a trickle ends within a
// minute (the page's overlay covers the window meanwhile), while a slow but real link still finishes.
constexpr long kPackageMinBytesPerS = 1024;
constexpr long kPackageMinRateWindowS = 30;

std::atomic<uint64_t> package_max_bytes{kPackageMaxBytes};
std::atomic<long> package_min_rate_window_s{kPackageMinRateWindowS};

// The update being downloaded, for a page that is loaded again meanwhile, and its staging file, which
// a quit removes.
std::mutex running_mu;
std::optional<UpdateProgress> running_update;
std::filesystem::path running_staging_file;

const char* target_os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

const char* target_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#else
  return "unknown";
#endif
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Text member of an object, or nothing when absent or not a string.
std::optional<std::string> text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string update_target() { return std::string(target_os()) + "-" + target_arch(); }

std::optional<fs::path> update_target_override() {
  if (!config().dev_overrides) return std::nullopt;
  const char* over = std::getenv("OMBRAX_UPDATE_TARGET");
  if (over == nullptr || over[0] == '\0') return std::nullopt;
  return fs::absolute(path_from_utf8(over));
}

Result<fs::path> launcher_executable_path() {
  if (std::optional<fs::path> over = update_target_override()) return *over;
  fs::path self = platform::current_executable();
  if (self.empty()) return Err{"실행 파일의 위치를 알 수 없어요"};
  // Once the file has been replaced on Linux the link names the old, unlinked one.
  std::string text = path_to_utf8(self);
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return path_from_utf8(text);
}

Result<Updater> build_updater(const fs::path& executable, std::string_view current_version) {
  const Config& c = config();
  Result<MinisignPublicKey> key = decode_minisign_public_key(c.update_public_key);
  if (!key) return Err{"업데이트 공개 키가 올바르지 않아요: " + key.error()};
  HttpClient settings;
  settings.user_agent = kUserAgent;
  settings.connect_timeout_ms = kConnectTimeoutMs;
  settings.stall_timeout_s = kStallTimeoutS;
  settings.extra_ca_file = c.ca_file;
  Result<HttpClient> client = make_http_client(settings);
  if (!client) return Err{client.error()};
  return Updater{*client, update_endpoint(), *key, update_target(), executable, std::string(current_version)};
}

Result<std::optional<UpdateOffer>> read_update_feed(std::string_view body, const std::string& target,
                                                    std::string_view current) {
  Result<Json> feed = parse_json_strict(body);
  if (!feed) return Err{"업데이트 정보를 읽을 수 없어요: " + feed.error()};
  if (!feed->is_object()) return Err{"업데이트 정보가 객체가 아니에요"};
  std::optional<std::string> version = text_member(*feed, "version");
  if (!version) return Err{"업데이트 정보에 버전이 없어요"};
  Result<SemVer> offered = parse_semver(*version);
  if (!offered) return Err{offered.error()};
  Result<SemVer> running = parse_semver(current);
  if (!running) return Err{running.error()};
  if (compare_semver(*offered, *running) <= 0) return std::optional<UpdateOffer>();

  auto platforms = feed->find("platforms");
  if (platforms == feed->end() || !platforms->is_object()) return Err{"업데이트 정보에 플랫폼 목록이 없어요"};
  auto entry = platforms->find(target);
  if (entry == platforms->end() || !entry->is_object()) return Err{"이 플랫폼용 업데이트가 없어요: " + target};
  UpdateOffer offer;
  offer.version = *version;
  offer.notes = text_member(*feed, "notes").value_or("");
  offer.pub_date = text_member(*feed, "pub_date").value_or("");
  std::optional<std::string> url = text_member(*entry, "url");
  std::optional<std::string> signature = text_member(*entry, "signature");
  if (!url || url->empty()) return Err{"업데이트 주소가 없어요"};
  if (!signature || signature->empty()) return Err{"업데이트 서명이 없어요"};
  offer.url = *url;
  offer.signature = *signature;
  return std::optional<UpdateOffer>(std::move(offer));
}

Status check_signed_release(std::string_view trusted_comment, std::string_view version, std::string_view target) {
  std::optional<std::string_view> signed_version, signed_target;
  bool repeated = false;
  while (true) {
    const size_t tab = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, tab);
    for (auto [key, slot] : {std::pair{std::string_view("version:"), &signed_version},
                             std::pair{std::string_view("target:"), &signed_target}}) {
      if (!field.starts_with(key)) continue;
      repeated = repeated || slot->has_value();
      *slot = field.substr(key.size());
    }
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  if (repeated) return Err{"서명된 런처 정보가 두 번 적혀 있어요"};
  if (signed_version != version) return Err{"서명된 런처 버전이 업데이트 정보와 달라요"};
  if (signed_target != target) return Err{"이 시스템용으로 서명된 런처가 아니에요"};
  return ok_status();
}

Result<std::optional<UpdateOffer>> check_for_update(const Updater& updater) {
  HttpClient client = updater.client;
  client.total_timeout_ms = kFeedTimeoutMs;
  HttpRequest request;
  request.url = updater.endpoint;
  request.max_body_bytes = kFeedMaxBytes;
  Result<HttpResponse> response = http_send(client, request);
  if (!response) return Err{response.error()};
  if (!is_success(response->status)) return Err{describe_http_status(response->status, request.url)};
  if (response->too_large) return Err{"파일이 너무 커요: latest.json"};
  if (!response->body_error.empty()) return Err{response->body_error};
  return read_update_feed(response->body, updater.target, updater.current_version);
}

Status download_and_install(const Updater& updater, const UpdateOffer& offer, const UpdateChunkFn& on_chunk,
                            const std::function<void()>& on_complete) {
  Result<std::string> signature_text = decode_base64_strict(offer.signature);
  if (!signature_text) return Err{"업데이트 서명을 읽을 수 없어요: " + signature_text.error()};
  Result<MinisignSignature> signature = parse_minisign_signature(*signature_text);
  if (!signature) return Err{signature.error()};
  // The comment is judged before the download: only a signed one counts, and it must name this
  // very offer for this very system.
  if (Status st = verify_minisign_trusted_comment(updater.key, *signature); !st) return st;
  if (Status st = check_signed_release(signature->trusted_comment, offer.version, updater.target); !st) return st;

  Result<platform::StagedPackage> staged = platform::create_staged_package(updater.executable);
  if (!staged) return Err{staged.error()};
  platform::StagedPackage package = std::move(staged).value();
  {
    std::lock_guard<std::mutex> lock(running_mu);
    running_staging_file = package.path;
  }
  struct Cleanup {
    platform::StagedPackage& p;
    ~Cleanup() {
      {
        std::lock_guard<std::mutex> lock(running_mu);
        running_staging_file.clear();
      }
      platform::discard_staged_package(p);
    }
  } cleanup{package};

  HttpClient client = updater.client;
  client.stall_timeout_s = package_min_rate_window_s.load();
  client.low_speed_bytes_per_s = kPackageMinBytesPerS;
  const uint64_t max_bytes = package_max_bytes.load();
  const std::string too_large = "업데이트 파일이 너무 커요: " + offer.url;
  HttpRequest request;
  request.url = offer.url;
  request.headers = {"Accept: application/octet-stream"};
  std::optional<uint64_t> total;
  uint64_t received = 0;
  Status got = http_stream(
      client, request,
      [&](long status, std::optional<uint64_t> length) {
        if (!is_success(status)) return describe_http_status(status, offer.url);
        // Refused before a byte is written.
        if (length && *length > max_bytes) return too_large;
        total = length;
        return std::string();
      },
      [&](const char* data, size_t size) {
        received += size;
        if (received > max_bytes) return too_large;
        if (Status st = platform::write_staged_package(package, data, size); !st) return st.error();
        on_chunk(size, total);
        return std::string();
      });
  if (!got) return got;
  if (on_complete) on_complete();

  if (Status st = platform::finish_staged_package(package); !st) return st;
  // Nothing reaches the executable's place unless the key vouches for these exact bytes.
  if (Status st = verify_minisign_file(updater.key, *signature, package.path); !st) return st;
  package.version = offer.version;
  return platform::install_staged_package(package, updater.executable);
}

UpdateOutcome run_launcher_update(App& app) {
  Result<fs::path> executable = launcher_executable_path();
  if (!executable) return {UpdateResult::kCheckFailed, "", executable.error()};
  return run_launcher_update(app, *executable);
}

UpdateOutcome run_launcher_update(App& app, const fs::path& executable, std::string_view current_version) {
  platform::remove_stale_staged_packages(executable);
  if (!platform::can_replace_executable(executable)) {
    return {UpdateResult::kPackageManaged, "", "이 런처는 패키지 관리자가 업데이트해요"};
  }
  Result<Updater> updater = build_updater(executable, current_version);
  if (!updater) return {UpdateResult::kCheckFailed, "", updater.error()};
  Result<std::optional<UpdateOffer>> offer = check_for_update(*updater);
  if (!offer) return {UpdateResult::kCheckFailed, "", offer.error()};
  if (!offer->has_value()) return {UpdateResult::kUpToDate, "", ""};
  const UpdateOffer& o = **offer;

  {
    std::lock_guard<std::mutex> lock(running_mu);
    running_update = UpdateProgress{o.version, 0, 0};
  }
  app.emit_event("launcher-update", Json(o.version));
  uint64_t received = 0;
  Status st = download_and_install(
      *updater, o,
      [&](size_t chunk_length, std::optional<uint64_t> total) {
        received += chunk_length;
        {
          std::lock_guard<std::mutex> lock(running_mu);
          running_update = UpdateProgress{o.version, received, total.value_or(0)};
        }
        app.emit_event("launcher-update-progress", Json::array({received, total.value_or(0)}));
      },
      [] {});
  if (!st) {
    {
      std::lock_guard<std::mutex> lock(running_mu);
      running_update.reset();
    }
    app.emit_event("launcher-update-failed", Json(nullptr));
    return {UpdateResult::kFailed, o.version, st.error()};
  }
  app.restart();
  return {UpdateResult::kInstalled, o.version, ""};
}

void start_launcher_update(App& app, bool restarted_by_update) {
  if (restarted_by_update) {
    // No check in this run, but a staging file an earlier run left is still removed.
    app.spawn([] {
      if (Result<fs::path> executable = launcher_executable_path()) platform::remove_stale_staged_packages(*executable);
    });
    return;
  }
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  app.spawn([&app] { (void)run_launcher_update(app); });
}

std::optional<UpdateProgress> launcher_update_in_progress() {
  std::lock_guard<std::mutex> lock(running_mu);
  return running_update;
}

void remove_update_staging_file() {
  std::lock_guard<std::mutex> lock(running_mu);
  if (running_staging_file.empty()) return;
  std::error_code ignored;
  fs::remove(running_staging_file, ignored);
  running_staging_file.clear();
}

void set_update_download_limits_for_testing(uint64_t max_bytes, long min_rate_window_s) {
  package_max_bytes.store(max_bytes);
  package_min_rate_window_s.store(min_rate_window_s);
}

}  // namespace ombrax
