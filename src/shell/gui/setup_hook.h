// The steps that run once the window "main" exists, before the launcher becomes event-driven.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"
#include "util/result.h"

namespace ombrax {

// Runs the setup steps in order: links, tray, self-update. A failure (the tray cannot be
// created) fails the start-up. Main thread, once. `restarted_by_update`: this process was started by
// an update's restart, so it does not check for another.
Status run_setup_hook(App& app, std::vector<std::string> start_links, bool restarted_by_update);

}  // namespace ombrax
