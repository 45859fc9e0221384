#include "games/catalogue.h"

#include <cstdlib>

#include "platform/files.h"
#include "platform/paths.h"
#include "shell/config.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace ombrax {

std::vector<Game> catalogue() {
  const Config& c = config();
  return {
      Game{"duskmarch", "GRAY HERALD", "잿빛 전령", c.patch_base_url + "/duskmarch", "GlaiveRun.exe",
           "DuskMarch", c.game_public_key},
  };
}

Result<Game> find_game(const std::string& id) {
  for (const Game& g : catalogue()) {
    if (g.id == id) return g;
  }
  return Err{"모르는 게임: " + id};
}

fs::path install_root() {
  fs::path base;
  // An empty value names no folder (it would mean the working folder), so it counts as not set.
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && local[0] != '\0') {
    base = path_from_utf8(local);
  } else {
    base = platform::default_data_dir();
  }
  return base / "Programs" / "OMBRAX";
}

Status check_install_root() {
  const fs::path root = install_root();
  if (root.is_absolute()) return ok_status();
  return Err{"설치 위치가 절대 경로가 아니에요: " + root.string()};
}

fs::path install_folder(const Game& game) { return install_root() / game.folder; }
fs::path executable_path(const Game& game) { return install_folder(game) / game.exe; }
fs::path version_file(const Game& game) { return install_folder(game) / "version.txt"; }

bool is_installed(const Game& game) {
  std::error_code ec;
  fs::file_status st = fs::status(executable_path(game), ec);
  return !ec && fs::exists(st);
}

std::optional<std::string> read_local_version(const Game& game) {
  if (!is_installed(game)) return std::nullopt;
  Result<std::string> bytes = platform::read_whole_file(version_file(game));
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  std::string trimmed = trim_unicode_space(*bytes);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool is_deletable_folder(const fs::path& path) {
  const fs::path root = install_root();
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  // Something must remain below the root, and none of it may climb back out or name the root again.
  bool any = false;
  for (; p != path.end(); ++p) {
    if (*p == ".." || *p == ".") return false;
    if (!p->empty()) any = true;
  }
  return any;
}

Json game_to_json(const Game& game) {
  Json j = Json::object();
  j["id"] = game.id;
  j["name"] = game.name;
  j["subtitle"] = game.subtitle;
  j["patch_root"] = game.patch_root;
  j["exe"] = game.exe;
  j["folder"] = game.folder;
  return j;
}

}  // namespace ombrax
