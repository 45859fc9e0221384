// The desktop's secret store: small secrets kept by the system's keyring for the application,
// each found by a schema name and a "user" attribute; never a plain file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ombrax::platform {

enum class SecretState {
  kFound,   // the secret was read
  kAbsent,  // nothing stored (or no secret service at all)
  kLocked,  // stored, but the keyring is locked, or the store did not answer in time
};

struct SecretLookup {
  SecretState state = SecretState::kAbsent;
  std::string secret;  // set for kFound only
};

// The schema under which this system's store keeps the application's secrets: the application id
// for the Secret Service; for the Credential Manager, whose credential is named "user.schema", the
// product's display name ("session.OMBRAX Launcher").
std::string secret_schema(const std::string& app_id, const std::string& product_name);

// Reads the secret of (schema, user). Never asks the user to unlock a keyring and never waits on
// the store for more than a few seconds: a secret it cannot read then is kLocked, not absent.
SecretLookup lookup_secret(const std::string& schema, const std::string& user);

// The secret when lookup_secret finds it; nothing otherwise.
std::optional<std::string> read_secret(const std::string& schema, const std::string& user);

// Why write_secret could not store a secret, besides the store's own text.
inline constexpr std::string_view kNoSecretStore = "no_secret_store";  // no session bus, or no secret service on it
inline constexpr std::string_view kStoreLocked = "store_locked";        // the keyring stayed locked
inline constexpr std::string_view kSecretTooLong = "secret_too_long";   // larger than the store takes

// Stores the secret of (schema, user) in the default collection, replacing an earlier one, with a
// label shown by keyring managers. A locked keyring is first asked to unlock, which shows the
// desktop's unlock prompt: storing follows a request of the player's own. Fails with one of the codes
// above or the store's own text.
Status write_secret(const std::string& schema, const std::string& user, const std::string& label,
                    const std::string& secret);

// Removes the secret of (schema, user) without asking the user anything. True when none remains
// (a missing secret, or no secret service, counts as removed); false when one is still stored.
bool delete_secret(const std::string& schema, const std::string& user);

// Removes the secret of (schema, user), first asking the user to unlock the keyring when the
// secret is locked (for an explicit request such as signing out). Fails with the store's text while
// a secret remains stored.
Status delete_secret_unlocking(const std::string& schema, const std::string& user);

}  // namespace ombrax::platform
