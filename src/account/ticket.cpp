#include "account/ticket.h"

#include "account/client.h"

namespace ombrax {

Result<std::string> fetch_launch_ticket() {
  AccountCall call;
  call.method = "POST";
  call.path = "/auth/code";
  call.form = BodyForm::kEmptyObject;
  Result<Json> doc = signed_in_call(std::move(call), "계정 서버 응답이 이상해요");
  if (!doc) return Err{doc.error()};
  if (!doc->is_object()) return Err{"계정 서버 응답이 이상해요"};
  auto code = doc->find("code");
  if (code == doc->end() || !code->is_string()) return Err{"계정 서버 응답이 이상해요"};
  return code->get<std::string>();
}

}  // namespace ombrax
