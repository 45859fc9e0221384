// Starting an installed game with a one-time launch ticket.
#pragma once

#include <filesystem>
#include <string>

#include "games/catalogue.h"

#include "shell/app.h"
#include "util/result.h"

namespace ombrax {

// The folder where a compatibility layer keeps this game's state (on Linux the Wine prefix of a
// Windows game): the launcher's data folder + "OMBRAX/prefixes/" + id, never inside the install
// folder, so repair and uninstall leave it alone.
std::filesystem::path game_state_folder(const Game& game);

// Asks for a ticket first: no session or a refused one answers "login_required" before anything else
// is looked at; any other ticket failure is dropped and the game starts without "-ticket". Then the
// game's executable is started with "-launcher" ["-ticket", ticket] in its install folder and the
// window "main" is hidden. A Windows game on Linux runs through Wine (see `platform::start_game`);
// with no Wine found it answers a message that names the package to install and changes nothing.
//
// While the game already runs (a process runs from its install folder), or
// another start of it is under way, the answer is "game_running" and nothing else is done.
Status launch_game(App& app, const std::string& id);

// Whether the game runs now, by the same test `launch_game` makes. "모르는 게임: " + id for an id
// outside the catalogue.
Result<bool> game_is_running(const std::string& id);

}  // namespace ombrax
