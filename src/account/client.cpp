#include "account/client.h"

#include "account/session_store.h"
#include "shell/config.h"

namespace ombrax {

std::string account_server_error(long status) { return "계정 서버 오류 (" + std::to_string(status) + ")"; }

Result<HttpClient> account_client() {
  HttpClient settings;
  settings.user_agent = kUserAgent;
  settings.total_timeout_ms = kAccountTimeoutMs;
  settings.extra_ca_file = config().ca_file;
  settings.follow_redirects = false;
  settings.https_only = true;
  if (config().account_api_url.rfind("https://", 0) != 0) return Err{"계정 서버 주소가 https가 아니에요"};
  return make_http_client(std::move(settings));
}

Result<HttpResponse> account_send(const HttpClient& client, const AccountCall& call,
                                  const std::function<bool(long)>& read_body) {
  if (call.token && !is_sendable_token(*call.token)) return Err{kLoginRequired};
  HttpRequest request;
  request.method = call.method;
  request.url = config().account_api_url + call.path;
  request.max_body_bytes = kAccountMaxReplyBytes;
  if (call.token) request.headers.push_back("Authorization: Bearer " + *call.token);
  switch (call.form) {
    case BodyForm::kNone:
      break;
    case BodyForm::kEmptyObject:
      request.headers.emplace_back("Content-Type: application/json");
      request.body = "{}";
      break;
    case BodyForm::kJson:
      request.headers.emplace_back("Content-Type: application/json");
      request.body = to_compact(call.json);
      break;
  }

  Result<HttpResponse> response = http_send(client, request, read_body);
  // The request's header lines (with the token) are dropped with `request`; nothing of them is kept.
  if (!response) return Err{kAccountUnreachable};
  return response;
}

Result<Json> reply_json(const HttpResponse& response) {
  if (!response.body_error.empty()) return Err{response.body_error};
  return parse_json(response.body);
}

Result<Json> secret_reply_json(const HttpResponse& response, const char* malformed_text) {
  if (!response.body_error.empty()) return Err{response.body_error};
  Result<Json> doc = parse_json(response.body);
  if (!doc) return Err{malformed_text};
  return doc;
}

Result<Json> signed_in_call(AccountCall call, const char* malformed_text) {
  Result<std::string> token = session_token_for_request();
  if (!token) return Err{token.error()};
  call.token = std::move(*token);
  Result<HttpClient> client = account_client();
  if (!client) return Err{client.error()};
  auto accepted = [](long status) { return status >= 200 && status <= 299; };
  Result<HttpResponse> reply = account_send(*client, call, accepted);
  if (!reply) return Err{reply.error()};
  if (reply->status == 401) {
    clear_refused_session_token(call.token.value_or(""));
    return Err{kLoginRequired};
  }
  if (!accepted(reply->status)) return Err{account_server_error(reply->status)};
  return malformed_text != nullptr ? secret_reply_json(*reply, malformed_text) : reply_json(*reply);
}

}  // namespace ombrax
