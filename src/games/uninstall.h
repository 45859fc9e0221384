// Removing a game's install folder, stopping the running game and showing its folder.
#pragma once

#include <string>

#include "util/result.h"

namespace ombrax {

// Deletes the game's install folder with everything below it. Links inside are removed as links and
// never followed. Refused while a job runs for the game or when the folder is not strictly inside the
// install root; a folder that is not there is success.
Status uninstall_game(const std::string& id);

// Stops every process whose executable is named like the game's `exe` (with or without a trailing
// ".exe") and lies inside its install folder, then pauses 800 ms. Not finding one is success.
Status kill_game(const std::string& id);

// Opens the install folder in the file manager; fails with the system's description.
Status open_install_folder(const std::string& id);

}  // namespace ombrax
