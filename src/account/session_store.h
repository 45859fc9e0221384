// The session token: the whole persisted sign-in state. One process-wide slot in memory in front
// of one secret in the desktop's secret store (schema named by the application id, attribute
// "user" = "session", labelled with the product name).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ombrax {

// The fixed code of a command that needs the token while the keyring holds it locked.
inline constexpr const char* kKeyringLocked = "keyring_locked";
// What the player is told for it (the page words it the same way).
inline constexpr const char* kKeyringLockedText =
    "키링이 잠겨 있어 로그인 정보를 읽을 수 없어요. 키링 잠금을 해제한 뒤 다시 시도해 주세요";

// The token, from the slot, or else from the secret store (which then fills the slot). Nothing when
// signed out, when the keyring is locked or when the store cannot be read. Never prompts, never
// reports a failure, never deletes anything.
std::optional<std::string> load_session_token();

// The token for a request on behalf of the signed-in user, or one of two codes: "keyring_locked"
// when a session is stored but cannot be read without unlocking the keyring (nothing is deleted),
// "login_required" when none is stored or the stored one may not be sent (see is_sendable_token).
Result<std::string> session_token_for_request();

// True for a token that may travel in a header: one or more visible ASCII characters (no space,
// no control bytes, nothing outside ASCII).
bool is_sendable_token(std::string_view token);

// Puts the token in the slot, then persists it, asking the player to unlock a locked keyring. When
// it cannot be persisted the token stays in memory for the rest of the run only, and the call fails
// with why, in words for the player (for example "키링이 잠겨 있어요").
Status store_session_token(const std::string& token);

// Empties the slot, then deletes the stored secret without prompting, ignoring every failure.
void clear_session_token();

// A request sent with `refused` was answered with a sign-out (401, or 403 for a refresh): as
// clear_session_token, but only while the slot and the store still hold that token. One renewed
// meanwhile, by another request of this process or by another launcher process (the command line
// beside the window), is the session the server still honours and stays.
void clear_refused_session_token(const std::string& refused);

// A refresh sent with `sent` brought `renewed`: stored as by store_session_token, but only while the
// slot still holds `sent`. A sign-out while the refresh was on its way is never undone by it.
void replace_session_token(const std::string& sent, const std::string& renewed);

// Signing out on the player's request: empties the slot and deletes the stored secret, asking the
// user to unlock a locked keyring first. Fails with the store's text while the secret remains.
Status remove_session_token();

// Empties the slot without touching the secret store, as a new process would start. Tests only.
void forget_session_slot_for_testing();

}  // namespace ombrax
