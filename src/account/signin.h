// Browser sign-in: `account_login` opens the web site's sign-in page with a fresh random state and
// remembers it; `redeem_login_link` takes the link the site sends back, checks its state and
// exchanges its one-time code for a session token.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "shell/app.h"
#include "util/json.h"
#include "util/result.h"

namespace ombrax {

// How long a sign-in link may take to come back.
inline constexpr std::chrono::seconds kSignInWindow{600};

// Draws a new 48-hex-digit state as the pending sign-in (or keeps the state of a sign-in still
// waiting, younger than `kSignInWindow`), and asks the default web browser to open the sign-in page
// with "?launcher=1&state=" and the state. Null on success, else
// "브라우저를 열 수 없어요: " and the system's reason (the pending sign-in stays). Does not wait for
// the sign-in and does not look at a stored token.
Result<Json> account_login();

// What the player reads when a sign-in worked but its token could not be stored, before the reason.
inline constexpr const char* kSignInNotKept = "로그인 정보를 저장하지 못해 이번 실행 동안만 로그인돼요: ";

// Redeems a returning "ombrax://login?..." link. Its outputs are the stored session token and the
// events: "account" (the reply's account object, null when missing) once the token is stored, or
// "account-error" (the failure text). A token that the store refuses is kept for this run only:
// "account" is followed by "account-error" with kSignInNotKept and the reason, and the call fails
// with the reason alone; it succeeds in every other case. Runs on a background task; never throws.
Status redeem_login_link(App& app, const std::string& link);

// Replaces the way the sign-in page is opened (nullptr: the desktop's default handler again).
// Tests use this to receive the link instead of starting a browser.
using OpenUriFn = Status (*)(const std::string& uri);
void set_uri_opener_for_testing(OpenUriFn opener);

// Moves the pending sign-in's creation time back by `by`, as if that much time had passed.
void age_pending_signin_for_testing(std::chrono::seconds by);

// The pending sign-in's state, if one is waiting (accepted or not).
std::optional<std::string> pending_signin_state_for_testing();

}  // namespace ombrax
