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

// What keyring managers show for the secret: the product name.
std::string secret_label() { return kProductName; }

}  // namespace

std::optional<std::string> load_session_token() {
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    if (slot) return slot;
  }
  std::optional<std::string> stored = platform::read_secret(config().app_id, kSecretUser);
  if (!stored) return std::nullopt;
  std::lock_guard<std::mutex> lock(slot_mu);
  // Another task may have filled the slot meanwhile; the stored value wins, as both came from here.
  slot = *stored;
  return stored;
}

void store_session_token(const std::string& token) {
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    slot = token;
  }
  (void)platform::write_secret(config().app_id, kSecretUser, secret_label(), token);
}

void clear_session_token() {
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    slot.reset();
  }
  (void)platform::delete_secret(config().app_id, kSecretUser);
}

void forget_session_slot_for_testing() {
  std::lock_guard<std::mutex> lock(slot_mu);
  slot.reset();
}

}  // namespace ombrax
