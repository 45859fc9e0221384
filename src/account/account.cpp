#include "account/account.h"

#include "account/client.h"
#include "account/session_store.h"

namespace ombrax {
namespace {

// Reachability only: any status means the account API is there.
Result<Json> probe() {
  Result<HttpClient> client = account_client();
  if (!client) return Err{client.error()};
  AccountCall call;
  call.path = "/ping";
  Result<HttpResponse> reply = account_send(*client, call, [](long) { return false; });
  if (!reply) return Err{reply.error()};
  return Json();
}

Result<Json> refresh(const std::string& token) {
  Result<HttpClient> client = account_client();
  if (!client) return Err{client.error()};
  AccountCall call;
  call.method = "POST";
  call.path = "/auth/refresh";
  call.token = token;
  call.form = BodyForm::kEmptyObject;
  Result<HttpResponse> reply = account_send(*client, call, [](long status) { return status == 200; });
  if (!reply) return Err{reply.error()};
  if (reply->status == 401 || reply->status == 403) {
    clear_session_token();
    return Json();
  }
  if (reply->status != 200) return Err{account_server_error(reply->status)};
  Result<Json> doc = reply_json(*reply);
  if (!doc) return Err{doc.error()};
  if (!doc->is_object()) return Json();
  if (auto it = doc->find("token"); it != doc->end() && it->is_string()) store_session_token(it->get<std::string>());
  auto account = doc->find("account");
  return account != doc->end() ? *account : Json();
}

}  // namespace

Result<Json> account_get() {
  std::optional<std::string> token = load_session_token();
  if (!token) return probe();
  return refresh(*token);
}

Result<Json> account_logout() {
  clear_session_token();
  return Json();
}

}  // namespace ombrax
