// The desktop's secret store: small secrets kept by the system's keyring for the application,
// each found by a schema name and a "user" attribute; never a plain file.
#pragma once

#include <optional>
#include <string>

namespace ombrax::platform {

// Reads the secret of (schema, user). Nothing when there is none, it cannot be read, or no secret
// service is reachable.
std::optional<std::string> read_secret(const std::string& schema, const std::string& user);

// Stores the secret of (schema, user) in the default collection, replacing an earlier one, with a
// label shown by keyring managers. False when it could not be stored.
bool write_secret(const std::string& schema, const std::string& user, const std::string& label,
                  const std::string& secret);

// Removes the secret of (schema, user). False when the store could not be reached or refused; a
// missing secret counts as removed.
bool delete_secret(const std::string& schema, const std::string& user);

}  // namespace ombrax::platform
