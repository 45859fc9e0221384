// The friends list and the four friend actions, relayed to the account API unchanged.
#pragma once

#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace ombrax {

// The endpoint path of an action name ("request", "accept", "remove", "dismiss"; exact case), or
// nothing for any other name.
std::optional<std::string> friend_action_path(const std::string& action);

// The signed-in user's friends document, passed on unchanged. "login_required" without a token or
// after a 401 (token deleted); otherwise the shared account texts.
Result<Json> friends_get();

// Sends one action with the page's body. The reply's JSON (null when empty or not JSON) on exactly
// 200; "bad action" for an unknown action (before the token is looked at), "format" for 400,
// "login_required" without a token or for 401 (token deleted), "not_found" for 404, and the shared
// account texts otherwise.
Result<Json> friend_action(const std::string& action, const Json& body);

}  // namespace ombrax
