// Starting a program the launcher does not wait for.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ombrax::platform {

// Starts `program` with `args` (not including the program itself) as separate arguments, no shell,
// in `cwd`, with the launcher's environment and standard handles. Returns once the program has been
// executed; fails with the system's description when it could not be. The child is reaped in the
// background so it never lingers as a zombie; nothing else is kept.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd);

// A game to start: its program, arguments (not including the program) and working folder; a folder
// of its own, outside the install folder, where a compatibility layer keeps the game's state; and the
// compatibility program for Windows games (a name looked up on PATH, or a path).
struct GameStart {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path cwd;
  std::filesystem::path state_dir;
  std::string wine = "wine";
};

// The error of `start_game` when a Windows game needs Wine and none is found.
inline constexpr std::string_view kWineMissing = "wine_missing";

// True when the file is a Windows program: "MZ", and "PE\0\0" where that header points.
bool is_windows_program(const std::filesystem::path& file);

// Starts a game as `spawn_detached` does, except that its standard input, output and error are the
// null device, never the launcher's: a game started from the command line must neither write into
// its output nor keep a pipe on it open until the game ends. On Linux a Windows program runs through Wine in a prefix at
// `state_dir` with the same arguments; a prefix not made yet is made first, which takes seconds and
// which this call waits for. Fails with `kWineMissing` (nothing made or started) when Wine is not
// found, otherwise with the system's description.
Status start_game(const GameStart& start);

}  // namespace ombrax::platform
