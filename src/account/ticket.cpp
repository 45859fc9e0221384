#include "account/ticket.h"

#include "account/client.h"
#include "account/session_store.h"

namespace ombrax {

Result<std::string> fetch_launch_ticket() {
  std::optional<std::string> token = load_session_token();
  if (!token) return Err{kLoginRequired};
  Result<HttpClient> client = account_client();
  if (!client) return Err{client.error()};
  AccountCall call;
  call.method = "POST";
  call.path = "/auth/code";
  call.token = std::move(token);
  call.form = BodyForm::kEmptyObject;
  auto accepted = [](long status) { return status >= 200 && status <= 299; };
  Result<HttpResponse> reply = account_send(*client, call, accepted);
  if (!reply) return Err{reply.error()};
  if (reply->status == 401) {
    clear_session_token();
    return Err{kLoginRequired};
  }
  if (!accepted(reply->status)) return Err{account_server_error(reply->status)};
  Result<Json> doc = reply_json(*reply);
  if (!doc) return Err{doc.error()};
  if (!doc->is_object()) return Err{"계정 서버 응답이 이상해요"};
  auto code = doc->find("code");
  if (code == doc->end() || !code->is_string()) return Err{"계정 서버 응답이 이상해요"};
  return code->get<std::string>();
}

}  // namespace ombrax
