// Opening addresses with the user's own programs.
#pragma once

#include <string>

#include "util/result.h"

namespace ombrax::platform {

// Asks the desktop to open `uri` with the default handler for its scheme (the web browser for
// https) and returns once the handler was started. Fails with the system's reason.
Status open_uri(const std::string& uri);

}  // namespace ombrax::platform
