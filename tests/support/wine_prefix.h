// Wine for the tests: the Windows build of the demo game and one prepared prefix per build folder,
// made once (it takes seconds) and copied for each test that runs a Windows game.
#pragma once

#include <filesystem>
#include <optional>

namespace ombrax {

// The cross-compiled demo game; nothing when this build has no MinGW-w64 compiler.
std::optional<std::filesystem::path> windows_demo_game();

// The prepared prefix under the build folder, made on first use behind a lock so that test processes
// running side by side wait for one maker. Nothing (with a test failure) when Wine cannot make it.
std::optional<std::filesystem::path> wine_prefix_template();

// Copies the prepared prefix to `to` (which must not exist yet); false when there is none.
bool copy_wine_prefix(const std::filesystem::path& to);

// Ends every process of the prefix, its wineserver included, and waits until they are gone, so no test
// leaves Wine running behind it. True when none is left.
bool end_wine(const std::filesystem::path& prefix);

}  // namespace ombrax
