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
  return make_http_client(std::move(settings));
}

Result<HttpResponse> account_send(const HttpClient& client, const AccountCall& call,
                                  const std::function<bool(long)>& read_body) {
  HttpRequest request;
  request.method = call.method;
  request.url = config().account_api_url + call.path;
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

Result<Json> signed_in_call(AccountCall call) {
  call.token = load_session_token();
  if (!call.token) return Err{kLoginRequired};
  Result<HttpClient> client = account_client();
  if (!client) return Err{client.error()};
  auto accepted = [](long status) { return status >= 200 && status <= 299; };
  Result<HttpResponse> reply = account_send(*client, call, accepted);
  if (!reply) return Err{reply.error()};
  if (reply->status == 401) {
    clear_session_token();
    return Err{kLoginRequired};
  }
  if (!accepted(reply->status)) return Err{account_server_error(reply->status)};
  return reply_json(*reply);
}

}  // namespace ombrax
