#include "games/status.h"

#include <chrono>
#include <optional>

#include "games/apply.h"
#include "games/jobs.h"
#include "shell/config.h"
#include "util/utf8.h"

namespace ombrax {
namespace {

uint64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

const char* decide_state(bool busy, bool installed, bool in_place, bool offline,
                         const std::optional<std::string>& local, const std::optional<std::string>& latest) {
  if (busy) return "busy";
  if (!installed) return "not_installed";
  // Ready needs the version's files as well as its name, also offline: a half-removed or
  // half-written install is never offered for play. An install without the list (made by an earlier
  // launcher, which wrote "version.txt" only after every file) is judged by "version.txt" alone.
  if (!local || !in_place) return "update";
  if (offline) return "ready";
  if (*local != *latest) return "update";
  return "ready";
}

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

Result<HttpClient> make_patch_client() {
  HttpClient settings;
  settings.user_agent = kUserAgent;
  settings.connect_timeout_ms = 10'000;
  settings.extra_ca_file = config().ca_file;
  return make_http_client(settings);
}

Result<std::string> decode_latest(std::string_view body) {
  // JSON text has no byte-order mark; the general reader would skip one silently.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return Err{"JSON parse error at line 1, column 1: byte-order mark"};
  Result<Json> j = parse_json_strict(body);
  if (!j) return Err{j.error()};
  if (!j->is_object()) return Err{"latest.json is not a JSON object"};
  auto v = j->find("version");
  if (v == j->end()) return Err{"missing field `version`"};
  if (!v->is_string()) return Err{"invalid type for `version`: expected a string"};
  return v->get<std::string>();
}

Result<std::string> fetch_latest_version(const HttpClient& client, const Game& game) {
  HttpClient bounded = client;
  if (bounded.total_timeout_ms == 0 || bounded.total_timeout_ms > kLatestTotalTimeoutMs) {
    bounded.total_timeout_ms = kLatestTotalTimeoutMs;
  }
  if (bounded.stall_timeout_s == 0 || bounded.stall_timeout_s > kLatestStallTimeoutS) {
    bounded.stall_timeout_s = kLatestStallTimeoutS;
  }
  HttpRequest request;
  request.url = game.patch_root + "/latest.json?t=" + std::to_string(now_millis());
  request.max_body_bytes = kLatestMaxBytes;
  Result<HttpResponse> r = http_send(bounded, request);
  if (!r) return Err{r.error()};
  if (r->status >= 400 && r->status <= 599) return Err{describe_http_status(r->status, request.url)};
  if (r->too_large) return Err{"파일이 너무 커요: latest.json"};
  if (!r->body_error.empty()) return Err{r->body_error};
  return decode_latest(r->body);
}

Result<Json> game_status(const std::string& id) {
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  if (Status root = check_install_root(); !root) return Err{root.error()};
  const std::string install_dir = path_to_utf8(install_folder(*game));
  const std::optional<std::string> local = read_local_version(*game);
  const bool installed = is_installed(*game);
  Result<HttpClient> client = make_patch_client();
  if (!client) return Err{client.error()};

  // The fetch is made whatever the local state, so the page always learns whether the server answers.
  Result<std::string> fetched = fetch_latest_version(*client, *game);
  std::optional<std::string> latest, reason;
  if (fetched) {
    latest = *fetched;
  } else {
    reason = fetched.error();
  }
  const bool offline = !fetched.ok();

  Json status = Json::object();
  status["id"] = id;
  const bool in_place = local && installed_files_in_place(install_folder(*game), *local) != ListedFiles::kNotInPlace;
  status["state"] = decide_state(job_running(id), installed, in_place, offline, local, latest);
  status["local_version"] = optional_text(local);
  status["latest_version"] = optional_text(latest);
  status["offline"] = offline;
  status["offline_reason"] = optional_text(reason);
  status["install_dir"] = install_dir;
  return status;
}

}  // namespace ombrax
