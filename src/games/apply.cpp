#include "games/apply.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/files.h"
#include "platform/processes.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// "version.txt" holds exactly the version's bytes. It is written in the staging folder first and
// renamed into place, so it never holds half a version.
Status write_version_file(const fs::path& install_dir, const std::string& version) {
  const fs::path tmp = install_dir / "_launcher" / "version.txt.tmp";
  std::error_code ec;
  fs::create_directories(tmp.parent_path(), ec);
  if (ec) return Err{ec.message()};
  return platform::write_file_durably(install_dir / "version.txt", tmp, version);
}

}  // namespace

std::optional<fs::path> staging_file(const fs::path& download_dir, const std::string& h) {
  if (!is_sha256_hex(h)) return std::nullopt;
  return download_dir / (lower_ascii(h) + ".part");
}

bool game_running_from(const fs::path& install_dir) {
  return !platform::processes_using(install_dir).empty();
}

Status apply_pending(const std::vector<PendingFile>& pending, const fs::path& install_dir,
                     const fs::path& download_dir, HashCache& cache, const fs::path& cache_file,
                     const std::string& version) {
  // Linux lets a running program's files be replaced underneath it, so the running game has to be
  // looked for before anything is touched rather than noticed by a failing delete.
  if (!pending.empty() && game_running_from(install_dir)) return Err{"game_running"};

  std::unordered_map<std::string, size_t> last_user;
  for (size_t i = 0; i < pending.size(); ++i) last_user[lower_ascii(pending[i].h)] = i;

  for (size_t i = 0; i < pending.size(); ++i) {
    const PendingFile& rec = pending[i];
    std::optional<fs::path> staged = staging_file(download_dir, rec.h);
    if (!staged) return Err{"파일을 옮길 수 없어요: " + std::string(std::strerror(EINVAL))};
    const fs::path dest = install_dir / rec.rel;

    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return Err{ec.message()};

    fs::remove(dest, ec);
    if (fs::exists(fs::symlink_status(dest, ec))) return Err{"game_running"};

    // Records sharing a digest share one staging file: every one but the last gets a copy.
    if (last_user.at(lower_ascii(rec.h)) != i) {
      fs::copy_file(*staged, dest, fs::copy_options::overwrite_existing, ec);
    } else {
      fs::rename(*staged, dest, ec);
    }
    if (ec) return Err{"파일을 옮길 수 없어요: " + ec.message()};

    cache[rec.p] = CacheEntry{rec.s, file_mtime_secs(dest), lower_ascii(rec.h)};
  }

  save_hash_cache(cache_file, cache);
  if (Status st = write_version_file(install_dir, version); !st) return st;
  std::error_code ignored;
  fs::remove_all(download_dir, ignored);
  return ok_status();
}

}  // namespace ombrax
