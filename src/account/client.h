// What every call to the account API shares: the client settings, the three request body forms,
// sending, reading JSON replies and the fixed texts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/http.h"
#include "util/json.h"
#include "util/result.h"

namespace ombrax {

// The request did not complete (no status arrived: name, connection, TLS, timeout or reset).
inline constexpr const char* kAccountUnreachable = "계정 서버에 연결할 수 없어요";
// No stored session token, or the account API refused it.
inline constexpr const char* kLoginRequired = "login_required";
// Total time for one request, from sending until the whole reply body has been read.
inline constexpr long kAccountTimeoutMs = 15000;

// "계정 서버 오류 (" + status + ")": a status the endpoint neither accepts nor maps.
std::string account_server_error(long status);

// Largest account reply read (a friends list of many thousands fits easily).
inline constexpr uint64_t kAccountMaxReplyBytes = 16u << 20;

// A fresh client for one account operation: the launcher's user agent, the 15-second total limit,
// no connect limit of its own, https only and no redirects (a token never travels in clear text or
// to another origin), and the development CA when one is configured. Fails with the HTTP facility's
// own text, or when the account API's address is not https.
Result<HttpClient> account_client();

enum class BodyForm {
  kNone,         // GET requests
  kEmptyObject,  // the two characters "{}" as application/json (refresh, launch ticket)
  kJson,         // `json` written compactly as application/json (redemption, friend actions)
};

struct AccountCall {
  std::string method = "GET";
  std::string path;                  // below the account API base URL, starting with "/"
  std::optional<std::string> token;  // sent as "Authorization: Bearer <token>"
  BodyForm form = BodyForm::kNone;
  Json json;
};

// Sends one request. Fails with kAccountUnreachable when no status arrived, and with
// kLoginRequired (nothing sent) for a token that is_sendable_token refuses. The reply body is read
// only when `read_body(status)` answers true (always when not given); a failure while reading it is
// left in HttpResponse::body_error.
Result<HttpResponse> account_send(const HttpClient& client, const AccountCall& call,
                                  const std::function<bool(long)>& read_body = nullptr);

// The reply body as JSON: the read failure, or the JSON reader's description when the body (empty
// included) is not a JSON document.
Result<Json> reply_json(const HttpResponse& response);

// The same for a reply that carries a secret (a session token or a launch ticket): a body that is
// not JSON gives `malformed_text`, since the reader's description would quote the secret.
Result<Json> secret_reply_json(const HttpResponse& response, const char* malformed_text);

// A call on behalf of the signed-in user that accepts 200-299: no stored token or a 401 reply gives
// kLoginRequired (the 401 also deletes the token), a locked keyring kKeyringLocked, any other
// status the server-error text, and an accepted reply its body as JSON (a body that is not JSON gives
// `malformed_text` when given, else the reader's description). `call.token` is filled in here.
Result<Json> signed_in_call(AccountCall call, const char* malformed_text = nullptr);

}  // namespace ombrax
