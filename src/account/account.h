// Who is signed in, renewing the session token on the way; and signing out locally.
#pragma once

#include "util/json.h"
#include "util/result.h"

namespace ombrax {

// With a stored token: refreshes it at the account API and answers the account object (null when
// the reply has none), or null after the token was refused (401/403, token deleted). Without one:
// probes the account API and answers null when any reply arrives. Errors: "keyring_locked" (a
// session is stored but the keyring is locked; nothing is sent or deleted), the unreachable text,
// the server-error text, "계정 서버 응답이 이상해요" for a success reply that is not JSON or whose
// new token could not be sent (the old one is kept), or the HTTP facility's own description.
Result<Json> account_get();

// Deletes the session token locally (nothing is sent), asking the user to unlock a locked keyring.
// Null once no token remains; an error text while the stored token could not be deleted.
Result<Json> account_logout();

}  // namespace ombrax
