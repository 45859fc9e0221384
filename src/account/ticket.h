// One-time launch tickets that let a started game sign the user in.
#pragma once

#include <string>

#include "util/result.h"

namespace ombrax {

// Asks the account API for a launch ticket. "login_required" without a token or after a 401 (token
// deleted); "계정 서버 응답이 이상해요" when the reply has no string "code"; otherwise the shared
// account texts. Callers other than the 401 case may go on without a ticket.
Result<std::string> fetch_launch_ticket();

}  // namespace ombrax
