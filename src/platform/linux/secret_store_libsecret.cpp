// The Secret Service (gnome-keyring, KWallet and others) through libsecret's synchronous calls.
#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>

#include "platform/secret_store.h"

namespace ombrax::platform {
namespace {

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

}  // namespace

std::optional<std::string> read_secret(const std::string& schema_name, const std::string& user) {
  if (!session_bus_present()) return std::nullopt;
  const SecretSchema schema = make_schema(schema_name);
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(&schema, nullptr, &error, "user", user.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  if (value == nullptr) return std::nullopt;
  std::string secret(value);
  secret_password_free(value);  // wipes the library's copy
  return secret;
}

bool write_secret(const std::string& schema_name, const std::string& user, const std::string& label,
                  const std::string& secret) {
  if (!session_bus_present()) return false;
  const SecretSchema schema = make_schema(schema_name);
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                           nullptr, &error, "user", user.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  return ok == TRUE;
}

bool delete_secret(const std::string& schema_name, const std::string& user) {
  if (!session_bus_present()) return false;
  const SecretSchema schema = make_schema(schema_name);
  GError* error = nullptr;
  secret_password_clear_sync(&schema, nullptr, &error, "user", user.c_str(), nullptr);
  const bool ok = error == nullptr;
  if (error != nullptr) g_error_free(error);
  return ok;
}

}  // namespace ombrax::platform
