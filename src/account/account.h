// Who is signed in, renewing the session token on the way; and signing out locally.
#pragma once

#include "util/json.h"
#include "util/result.h"

namespace ombrax {

// With a stored token: refreshes it at the account API and answers the account object (null when
// the reply has none), or null after the token was refused (401/403, token deleted). Without one:
// probes the account API and answers null when any reply arrives. Errors: the unreachable text,
// the server-error text, or the HTTP facility's own description.
Result<Json> account_get();

// Deletes the session token locally (nothing is sent); always null.
Result<Json> account_logout();

}  // namespace ombrax
