// The Secret Service (gnome-keyring, KWallet and others) through libsecret's synchronous calls.
// Reads search without the unlock flag, so a locked keyring never raises a prompt behind the
// player's back; every call runs under a deadline that cancels it, since a keyring waiting on a
// prompt or a stuck daemon would otherwise hold the caller for good.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/secret_store.h"

namespace ombrax::platform {
namespace {

// How long a read or a quiet delete may wait on the store; a healthy one answers in milliseconds.
constexpr std::chrono::seconds kQuietLimit{15};
// How long the user may take over an unlock prompt raised by an explicit request.
constexpr std::chrono::seconds kPromptLimit{120};

// Without a session bus GIO would try to autolaunch one (or hang on X11); a desktop session always
// announces its bus, so its absence means there is no secret service to talk to.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime != nullptr && runtime[0] != '\0' && std::filesystem::exists(std::string(runtime) + "/bus", ec);
}

SecretSchema make_schema(const std::string& name) {
  SecretSchema schema{};
  schema.name = name.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}

// A cancellable that a watchdog thread cancels once the limit has passed.
class Deadline {
 public:
  explicit Deadline(std::chrono::seconds limit) : cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mu_);
      if (!cv_.wait_for(lock, limit, [this] { return finished_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      finished_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  GCancellable* get() const { return cancellable_; }
  bool expired() const { return g_cancellable_is_cancelled(cancellable_) == TRUE; }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  std::thread watchdog_;
};

// Takes ownership of a GError and gives its text ("" for none).
std::string take_error(GError* error) {
  if (error == nullptr) return {};
  std::string text = error->message != nullptr ? error->message : "secret service error";
  g_error_free(error);
  return text;
}

// No secret service on the bus at all: nothing can have been stored.
bool no_service(const GError* error) {
  return error != nullptr && error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// The items stored for (schema, user), locked or not, without unlocking any.
struct Search {
  SecretService* service = nullptr;
  GList* items = nullptr;  // of SecretItem*
  bool service_missing = false;
  std::string error;

  Search() = default;
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() {
    g_list_free_full(items, g_object_unref);
    if (service != nullptr) g_object_unref(service);
  }
  bool ok() const { return service != nullptr && error.empty(); }
  bool any_locked() const {
    for (GList* l = items; l != nullptr; l = l->next) {
      if (secret_item_get_locked(SECRET_ITEM(l->data))) return true;
    }
    return false;
  }
};

void search(Search& out, const SecretSchema& schema, const std::string& user, GCancellable* cancellable) {
  GError* error = nullptr;
  out.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
  if (out.service == nullptr) {
    out.service_missing = no_service(error);
    out.error = take_error(error);
    if (out.error.empty()) out.error = "secret service unavailable";
    return;
  }
  GHashTable* attributes = secret_attributes_build(&schema, "user", user.c_str(), nullptr);
  out.items = secret_service_search_sync(out.service, &schema, attributes, SECRET_SEARCH_ALL, cancellable, &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) out.error = take_error(error);
}

// Deletes every unlocked item; locked ones stay (deleting them could raise a prompt).
void delete_unlocked(const Search& found, GCancellable* cancellable) {
  for (GList* l = found.items; l != nullptr; l = l->next) {
    SecretItem* item = SECRET_ITEM(l->data);
    if (secret_item_get_locked(item)) continue;
    GError* error = nullptr;
    secret_item_delete_sync(item, cancellable, &error);
    take_error(error);
  }
}

// True when nothing is stored for (schema, user) any more.
bool none_left(const SecretSchema& schema, const std::string& user, std::string* why) {
  Deadline deadline(kQuietLimit);
  Search again;
  search(again, schema, user, deadline.get());
  if (again.service_missing) return true;
  if (!again.ok()) {
    *why = again.error;
    return false;
  }
  if (again.items != nullptr) *why = again.any_locked() ? "the keyring is locked" : "the secret is still stored";
  return again.items == nullptr;
}

}  // namespace

std::string secret_schema(const std::string& app_id, const std::string&) { return app_id; }

SecretLookup lookup_secret(const std::string& schema_name, const std::string& user) {
  if (!session_bus_present()) return {};
  const SecretSchema schema = make_schema(schema_name);
  Deadline deadline(kQuietLimit);
  Search found;
  search(found, schema, user, deadline.get());
  if (found.service_missing) return {};
  if (!found.ok()) return {SecretState::kLocked, {}};
  bool locked = false;
  for (GList* l = found.items; l != nullptr; l = l->next) {
    SecretItem* item = SECRET_ITEM(l->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, deadline.get(), &error)) {
      take_error(error);
      locked = true;  // stored but unreadable just now: not the same as signed out
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    SecretLookup result{SecretState::kFound, std::string(bytes, length)};
    secret_value_unref(value);
    return result;
  }
  return {locked ? SecretState::kLocked : SecretState::kAbsent, {}};
}

std::optional<std::string> read_secret(const std::string& schema, const std::string& user) {
  SecretLookup found = lookup_secret(schema, user);
  if (found.state != SecretState::kFound) return std::nullopt;
  return std::move(found.secret);
}

Status write_secret(const std::string& schema_name, const std::string& user, const std::string& label,
                    const std::string& secret) {
  if (!session_bus_present()) return Err{std::string(kNoSecretStore)};
  const SecretSchema schema = make_schema(schema_name);
  // Storing follows the player's own sign-in, so a locked keyring may ask to be unlocked here.
  Deadline deadline(kPromptLimit);
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &error);
  if (service == nullptr) {
    const bool missing = no_service(error);
    std::string text = take_error(error);
    if (missing) return Err{std::string(kNoSecretStore)};
    return Err{text.empty() ? "secret service unavailable" : text};
  }
  // A locked collection refuses a new item outright (the service answers "is locked" instead of
  // prompting), so the default collection is unlocked first, through the desktop's unlock prompt.
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), &error);
  take_error(error);
  error = nullptr;
  if (collection != nullptr && secret_collection_get_locked(collection)) {
    GList* objects = g_list_append(nullptr, collection);
    secret_service_unlock_sync(service, objects, deadline.get(), nullptr, &error);
    g_list_free(objects);
    take_error(error);
    error = nullptr;
  }
  if (collection != nullptr) g_object_unref(collection);
  GHashTable* attributes = secret_attributes_build(&schema, "user", user.c_str(), nullptr);
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  const gboolean ok = secret_service_store_sync(service, &schema, attributes, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                value, deadline.get(), &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  if (ok == TRUE) return ok_status();
  // Still locked: the prompt was refused, or nobody answered it in time.
  const bool locked = (error != nullptr && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) ||
                      deadline.expired();
  const bool missing = no_service(error);
  std::string text = take_error(error);
  if (missing) return Err{std::string(kNoSecretStore)};
  if (locked) return Err{std::string(kStoreLocked)};
  return Err{text.empty() ? "secret service error" : text};
}

bool delete_secret(const std::string& schema_name, const std::string& user) {
  if (!session_bus_present()) return true;
  const SecretSchema schema = make_schema(schema_name);
  {
    Deadline deadline(kQuietLimit);
    Search found;
    search(found, schema, user, deadline.get());
    if (found.service_missing) return true;
    if (!found.ok()) return false;
    delete_unlocked(found, deadline.get());
  }
  std::string why;
  return none_left(schema, user, &why);
}

Status delete_secret_unlocking(const std::string& schema_name, const std::string& user) {
  if (!session_bus_present()) return ok_status();
  const SecretSchema schema = make_schema(schema_name);
  {
    Deadline deadline(kPromptLimit);
    Search found;
    search(found, schema, user, deadline.get());
    if (found.service_missing) return ok_status();
    if (!found.ok()) return Err{found.error};
    if (!found.any_locked()) {
      delete_unlocked(found, deadline.get());
    } else {
      // The unlock prompt belongs to the player's explicit request; a refusal leaves the items locked.
      GError* error = nullptr;
      secret_service_unlock_sync(found.service, found.items, deadline.get(), nullptr, &error);
      take_error(error);
      // Fresh proxies: the old ones may still carry the locked state they were made with.
      Search unlocked;
      search(unlocked, schema, user, deadline.get());
      if (unlocked.ok()) delete_unlocked(unlocked, deadline.get());
    }
  }
  std::string why;
  if (!none_left(schema, user, &why)) return Err{why};
  return ok_status();
}

}  // namespace ombrax::platform
