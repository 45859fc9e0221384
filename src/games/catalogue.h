// The built-in game catalogue and where each game lives on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace ombrax {

struct Game {
  std::string id;
  std::string name;
  std::string subtitle;
  std::string patch_root;  // no trailing "/"
  std::string exe;
  std::string folder;
  std::string public_key;  // base64 RSA modulus; never sent to the page
};

// The catalogue in its fixed order (built from the configuration on each call; never changes at run time).
std::vector<Game> catalogue();

// The record whose id matches byte for byte, or "모르는 게임: " + id.
Result<Game> find_game(const std::string& id);

// LOCALAPPDATA when set and not empty, else the platform's per-user data folder; then "Programs/OMBRAX".
// Computed anew on every call.
std::filesystem::path install_root();
// Fails with "설치 위치가 절대 경로가 아니에요: " + the root when the install root is relative (a
// relative LOCALAPPDATA or home folder), so that nothing lands below the working folder. Every
// command that touches a game's files asks this first.
Status check_install_root();
std::filesystem::path install_folder(const Game& game);
std::filesystem::path executable_path(const Game& game);
std::filesystem::path version_file(const Game& game);

// True when the file system can report on the executable path (anything standing there).
bool is_installed(const Game& game);

// The trimmed content of "version.txt", or nothing when the game is not installed, the file cannot
// be read, is not UTF-8, or holds only white space. Never fails.
std::optional<std::string> read_local_version(const Game& game);

// True only for a path strictly inside the install root, compared component by component.
bool is_deletable_folder(const std::filesystem::path& path);

// The page's view of a record: six keys in fixed order, no public key.
Json game_to_json(const Game& game);

}  // namespace ombrax
