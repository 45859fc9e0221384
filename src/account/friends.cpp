#include "account/friends.h"

#include "account/client.h"
#include "account/session_store.h"

namespace ombrax {

std::optional<std::string> friend_action_path(const std::string& action) {
  if (action == "request") return "/friends/request";
  if (action == "accept") return "/friends/accept";
  if (action == "remove") return "/friends/remove";
  if (action == "dismiss") return "/friends/invite/dismiss";
  return std::nullopt;
}

Result<Json> friends_get() {
  AccountCall call;
  call.path = "/friends";
  return signed_in_call(std::move(call));
}

Result<Json> friend_action(const std::string& action, const Json& body) {
  std::optional<std::string> path = friend_action_path(action);
  if (!path) return Err{"bad action"};
  Result<std::string> token = session_token_for_request();
  if (!token) return Err{token.error()};
  Result<HttpClient> client = account_client();
  if (!client) return Err{client.error()};
  AccountCall call;
  call.method = "POST";
  call.path = *path;
  call.token = std::move(*token);
  call.form = BodyForm::kJson;
  call.json = body;
  // The body is read whatever the status; one that is empty or not JSON is simply null.
  Result<HttpResponse> reply = account_send(*client, call);
  if (!reply) return Err{reply.error()};
  if (!reply->body_error.empty()) return Err{reply->body_error};
  Result<Json> doc = reply_json(*reply);
  switch (reply->status) {
    case 200:
      return doc ? std::move(doc).value() : Json();
    case 400:
      return Err{"format"};
    case 401:
      clear_refused_session_token(call.token.value_or(""));
      return Err{kLoginRequired};
    case 404:
      return Err{"not_found"};
    default:
      return Err{account_server_error(reply->status)};
  }
}

}  // namespace ombrax
