// Starting an installed game with a one-time launch ticket.
#pragma once

#include <string>

#include "shell/app.h"
#include "util/result.h"

namespace ombrax {

// Asks for a ticket first: no session or a refused one answers "login_required" before anything else
// is looked at; any other ticket failure is dropped and the game starts without "-ticket". Then the
// game's executable is started with "-launcher" ["-ticket", ticket] in its install folder and the
// window "main" is hidden.
Status launch_game(App& app, const std::string& id);

}  // namespace ombrax
