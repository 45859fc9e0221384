#include "account/signin.h"

#include <atomic>
#include <mutex>

#include "account/client.h"
#include "account/session_store.h"
#include "platform/browser.h"
#include "platform/random.h"
#include "shell/config.h"
#include "util/url.h"

namespace ombrax {
namespace {

constexpr size_t kStateBytes = 24;
constexpr size_t kMaxCodeBytes = 100;
constexpr const char* kOddSignInReply = "로그인 응답이 이상해요";

struct PendingSignIn {
  std::string state;
  std::chrono::steady_clock::time_point created;
};

// Held only to replace the record or for one compare-and-clear; never across a network wait.
std::mutex pending_mu;
std::optional<PendingSignIn> pending;

std::atomic<OpenUriFn> uri_opener{nullptr};

std::string new_state() {
  uint8_t bytes[kStateBytes];
  platform::fill_random(bytes, sizeof bytes);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * kStateBytes);
  for (uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 15]);
  }
  return hex;
}

// Accepts the state when a sign-in is waiting with exactly this state and fewer than 600 whole
// seconds have passed; acceptance uses the sign-in up. A refusal leaves the record as it was.
bool accept_state(const std::string& state) {
  std::lock_guard<std::mutex> lock(pending_mu);
  if (!pending || pending->state != state) return false;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - pending->created);
  if (elapsed >= kSignInWindow) return false;
  pending.reset();
  return true;
}

// The steps after the state check; returns the failure text, or nothing after emitting "account".
// `not_kept` receives why a redeemed token could not be stored.
std::optional<std::string> redeem(App& app, const std::string& code, std::string& not_kept) {
  if (code.empty() || code.size() > kMaxCodeBytes) return "잘못된 로그인 코드";
  Result<HttpClient> client = account_client();
  if (!client) return client.error();
  AccountCall call;
  call.method = "POST";
  call.path = "/auth/code/redeem";
  call.form = BodyForm::kJson;
  call.json = Json::object({{"code", code}});
  auto accepted = [](long status) { return status >= 200 && status <= 299; };
  Result<HttpResponse> reply = account_send(*client, call, accepted);
  if (!reply) return reply.error();
  if (!accepted(reply->status)) {
    return reply->status == 403 ? "이용이 제한된 계정이에요" : "로그인하지 못했어요. 다시 해 주세요";
  }
  // The reply carries the token, so none of its faults is described in words that could quote it.
  Result<Json> doc = secret_reply_json(*reply, kOddSignInReply);
  if (!doc) return doc.error();
  const Json* token = doc->is_object() && doc->contains("token") ? &(*doc)["token"] : nullptr;
  if (token == nullptr || !token->is_string() || !is_sendable_token(token->get_ref<const std::string&>())) {
    return kOddSignInReply;
  }
  Status stored = store_session_token(token->get<std::string>());
  // Signed in either way, for this run at least; the player learns at once when it will not last.
  app.emit_event("account", doc->is_object() && doc->contains("account") ? (*doc)["account"] : Json());
  if (!stored) {
    not_kept = stored.error();
    return kSignInNotKept + stored.error();
  }
  return std::nullopt;
}

}  // namespace

Result<Json> account_login() {
  // A sign-in still waiting keeps its state: its page may be open in the browser, and a second press
  // (or a double click) must not turn that page's link into one the launcher refuses. The page is
  // opened again with the same state; the sign-in still ends 600 seconds after it began.
  std::string state;
  {
    std::lock_guard<std::mutex> lock(pending_mu);
    const auto now = std::chrono::steady_clock::now();
    if (pending && now - pending->created < kSignInWindow) {
      state = pending->state;
    } else {
      state = new_state();
      pending = PendingSignIn{state, now};
    }
  }
  const std::string link = config().signin_url + "?launcher=1&state=" + state;
  OpenUriFn opener = uri_opener.load();
  Status opened = opener != nullptr ? opener(link) : platform::open_uri(link);
  if (!opened) return Err{"브라우저를 열 수 없어요: " + opened.error()};
  return Json();
}

Status redeem_login_link(App& app, const std::string& link) {
  auto fail = [&app](const std::string& text) {
    app.emit_event("account-error", Json(text));
    return ok_status();
  };
  Result<Url> url = parse_url(link);
  if (!url) return fail("잘못된 주소");
  std::string code, state;
  for (const auto& [name, value] : parse_form_urlencoded(url->query.value_or(""))) {
    if (name == "code") code = value;
    if (name == "state") state = value;
  }
  if (!accept_state(state)) return fail("런처에서 시작한 로그인이 아니에요. 다시 로그인해 주세요");
  std::string not_kept;
  if (std::optional<std::string> failure = redeem(app, code, not_kept)) (void)fail(*failure);
  if (!not_kept.empty()) return Err{not_kept};
  return ok_status();
}

void set_uri_opener_for_testing(OpenUriFn opener) { uri_opener.store(opener); }

void age_pending_signin_for_testing(std::chrono::seconds by) {
  std::lock_guard<std::mutex> lock(pending_mu);
  if (pending) pending->created -= by;
}

std::optional<std::string> pending_signin_state_for_testing() {
  std::lock_guard<std::mutex> lock(pending_mu);
  if (!pending) return std::nullopt;
  return pending->state;
}

}  // namespace ombrax
