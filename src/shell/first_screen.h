// The picture of the window's first screen, kept by one start for the next (see the window's
// settings): where it lives, and its removal when what it shows no longer holds.
#pragma once

#include <filesystem>

namespace ombrax {

// Where the window keeps its first screen; empty while the install root is not an absolute path.
std::filesystem::path first_screen_file();

// Removes the kept picture, if any: the next start draws its first screen anew.
void forget_first_screen();

}  // namespace ombrax
