#include "account/account.h"

#include "account/client.h"
#include "account/session_store.h"

namespace ombrax {
namespace {

constexpr const char* kOddReply = "계정 서버 응답이 이상해요";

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
    clear_refused_session_token(token);
    return Json();
  }
  if (reply->status != 200) return Err{account_server_error(reply->status)};
  // The reply carries a token: its faults get a fixed text, never one that could quote it.
  Result<Json> doc = secret_reply_json(*reply, kOddReply);
  if (!doc) return Err{doc.error()};
  if (!doc->is_object()) return Json();
  if (auto it = doc->find("token"); it != doc->end() && it->is_string()) {
    if (!is_sendable_token(it->get_ref<const std::string&>())) return Err{kOddReply};
    replace_session_token(token, it->get<std::string>());
  }
  auto account = doc->find("account");
  return account != doc->end() ? *account : Json();
}

}  // namespace

Result<Json> account_get() {
  Result<std::string> token = session_token_for_request();
  if (token) return refresh(*token);
  if (token.error() == kKeyringLocked) return Err{kKeyringLocked};
  return probe();
}

Result<Json> account_logout() {
  if (Status removed = remove_session_token(); !removed) {
    return Err{"키링에서 로그인 정보를 지우지 못해 로그아웃하지 못했어요. 키링 잠금을 해제한 뒤 다시 시도해 주세요"};
  }
  return Json();
}

}  // namespace ombrax
