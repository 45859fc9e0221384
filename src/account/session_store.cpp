#include "account/session_store.h"

#include <mutex>

#include "platform/secret_store.h"
#include "shell/config.h"

namespace ombrax {
namespace {

constexpr const char* kSecretUser = "session";

// The slot's lock is held only to copy or replace the string, never across a store call.
std::mutex slot_mu;
std::optional<std::string> slot;
// Held across each change of the stored secret together with the slot check that decided it, so a
// sign-out and a refresh's store never interleave. (Reads do not take it.)
std::mutex store_mu;

// Where the store keeps the token: under the application id, or the product name (Windows).
std::string schema() { return platform::secret_schema(config().app_id, kProductName); }

// What keyring managers show for the secret: the product name.
std::string secret_label() { return kProductName; }

// The slot, or else the store; a locked keyring leaves the slot empty so a later read tries again.
platform::SecretLookup read_token() {
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    if (slot) return {platform::SecretState::kFound, *slot};
  }
  platform::SecretLookup stored = platform::lookup_secret(schema(), kSecretUser);
  if (stored.state != platform::SecretState::kFound) return stored;
  std::lock_guard<std::mutex> lock(slot_mu);
  // Another task may have filled the slot meanwhile; the stored value wins, as both came from here.
  slot = stored.secret;
  return stored;
}

}  // namespace

std::optional<std::string> load_session_token() {
  platform::SecretLookup found = read_token();
  if (found.state != platform::SecretState::kFound) return std::nullopt;
  return std::move(found.secret);
}

Result<std::string> session_token_for_request() {
  platform::SecretLookup found = read_token();
  if (found.state == platform::SecretState::kLocked) return Err{kKeyringLocked};
  // A token that could add a header line of its own is never sent; signing in again replaces it.
  if (found.state != platform::SecretState::kFound || !is_sendable_token(found.secret)) return Err{"login_required"};
  return std::move(found.secret);
}

bool is_sendable_token(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token) {
    if (c < '!' || c > '~') return false;
  }
  return true;
}

Status store_session_token(const std::string& token) {
  std::lock_guard<std::mutex> store(store_mu);
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    slot = token;
  }
  Status written = platform::write_secret(schema(), kSecretUser, secret_label(), token);
  if (written) return written;
  const std::string& why = written.error();
  if (why == platform::kNoSecretStore) {
    return Err{"로그인 정보를 보관할 키링(Secret Service)이 이 데스크톱에 없어요"};
  }
  if (why == platform::kStoreLocked) return Err{"키링이 잠겨 있어요"};
  if (why == platform::kSecretTooLong) return Err{"로그인 정보가 너무 길어요"};
  return Err{"키링에 저장하지 못했어요: " + why};
}

void replace_session_token(const std::string& sent, const std::string& renewed) {
  std::lock_guard<std::mutex> store(store_mu);
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    if (!slot || *slot != sent) return;  // signed out, or renewed by another request meanwhile
    slot = renewed;
  }
  (void)platform::write_secret(schema(), kSecretUser, secret_label(), renewed);
}

void clear_session_token() {
  std::lock_guard<std::mutex> store(store_mu);
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    slot.reset();
  }
  (void)platform::delete_secret(schema(), kSecretUser);
}

void clear_refused_session_token(const std::string& refused) {
  std::lock_guard<std::mutex> store(store_mu);
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    if (slot && *slot != refused) return;  // renewed by another request of this process
    slot.reset();
  }
  // Another process may have renewed it: the next read then takes that one into the slot.
  platform::SecretLookup stored = platform::lookup_secret(schema(), kSecretUser);
  if (stored.state == platform::SecretState::kFound && stored.secret != refused) return;
  (void)platform::delete_secret(schema(), kSecretUser);
}

Status remove_session_token() {
  std::lock_guard<std::mutex> store(store_mu);
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    slot.reset();
  }
  return platform::delete_secret_unlocking(schema(), kSecretUser);
}

void forget_session_slot_for_testing() {
  std::lock_guard<std::mutex> lock(slot_mu);
  slot.reset();
}

}  // namespace ombrax
