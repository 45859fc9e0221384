// The session token: the whole persisted sign-in state. One process-wide slot in memory in front
// of one secret in the desktop's secret store (schema named by the application id, attribute
// "user" = "session", labelled with the product name).
#pragma once

#include <optional>
#include <string>

namespace ombrax {

// The token, from the slot, or else from the secret store (which then fills the slot). Nothing when
// signed out or when the store cannot be read. Never reports a failure.
std::optional<std::string> load_session_token();

// Puts the token in the slot, then persists it. A store that cannot be written leaves the token in
// memory for the rest of the run. Never reports a failure.
void store_session_token(const std::string& token);

// Empties the slot, then deletes the stored secret, ignoring every failure.
void clear_session_token();

// Empties the slot without touching the secret store, as a new process would start. Tests only.
void forget_session_slot_for_testing();

}  // namespace ombrax
