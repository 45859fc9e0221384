// Removing a game's install folder, stopping the running game and showing its folder.
#pragma once

#include <string>

#include "util/result.h"

namespace ombrax {

// Deletes the game's install folder with everything below it. Links inside are removed as links and
// never followed. Refused while a job runs for the game (in any process: the game's lock is taken for
// the whole removal), when the install root is not absolute, when the folder is not strictly inside
// the install root, or with "지울 수 없어요 (게임이 실행 중인지 확인)" while a process runs from the
// folder; a folder that is not there is success. The folder is first moved aside in one step
// ("<install root>/.<folder>.removing"), then deleted; what an earlier removal left there is removed
// first or, when it cannot be, left under a numbered name (".<folder>.removing-1") and tried again
// at the next uninstall.
Status uninstall_game(const std::string& id);

// Stops every process of this user that runs from the install folder (program file, working folder
// or mapped files inside it) and every process of the game's own Wine prefix, then pauses 800 ms.
// Not finding one is success.
Status kill_game(const std::string& id);

// Opens the install folder in the file manager; fails with the system's description.
Status open_install_folder(const std::string& id);

}  // namespace ombrax
