#include "games/apply.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/files.h"
#include "util/json.h"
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

// Writes a record through `tmp` and a rename, flushed, unless it already holds exactly `text`: an
// install that finds the game up to date would otherwise rewrite and flush the same bytes.
Status write_record(const fs::path& path, const fs::path& tmp, const std::string& text) {
  if (Result<std::string> now = platform::read_whole_file(path); now && *now == text) return ok_status();
  return platform::write_file_durably(path, tmp, text);
}

// "version.txt" holds exactly the version's bytes. It is written in the staging folder first and
// renamed into place, so it never holds half a version.
// The staging folder is not made again here: if it is gone, so is the install folder.
Status write_version_file(const fs::path& install_dir, const std::string& version) {
  const fs::path tmp = install_dir / "_launcher" / "version.txt.tmp";
  return write_record(install_dir / "version.txt", tmp, version);
}

fs::path installed_list(const fs::path& install_dir) { return install_dir / "_launcher" / "installed.json"; }

}  // namespace

Status write_installed_list(const fs::path& install_dir, const Manifest& manifest) {
  // Written entry by entry: a JSON value of hundreds of thousands of arrays would be slow to build.
  std::string text = R"({"version":)" + json_string(manifest.version) + R"(,"files":[)";
  text.reserve(text.size() + manifest.files.size() * 64);
  for (size_t i = 0; i < manifest.files.size(); ++i) {
    if (i > 0) text += ',';
    text += '[';
    text += json_string(manifest.files[i].p);
    text += ',';
    text += std::to_string(manifest.files[i].s);
    text += ']';
  }
  text += "]}";
  return write_record(installed_list(install_dir), install_dir / "_launcher" / "installed.json.tmp", text);
}

ListedFiles installed_files_in_place(const fs::path& install_dir, const std::string& version) {
  Result<std::string> text = platform::read_whole_file(installed_list(install_dir));
  if (!text) {
    // Missing, as opposed to unreadable: the launcher that made this install wrote no list.
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(installed_list(install_dir), ec);
    return st.type() == fs::file_type::not_found ? ListedFiles::kNoList : ListedFiles::kNotInPlace;
  }
  Result<Json> doc = parse_json(*text);
  if (!doc || !doc->is_object()) return ListedFiles::kNotInPlace;
  auto v = doc->find("version");
  auto files = doc->find("files");
  if (v == doc->end() || !v->is_string() || *v != version || files == doc->end() || !files->is_array()) {
    return ListedFiles::kNotInPlace;
  }
  for (const Json& f : *files) {
    if (!f.is_array() || f.size() != 2 || !f[0].is_string() || !f[1].is_number_unsigned()) {
      return ListedFiles::kNotInPlace;
    }
    std::optional<fs::path> rel = safe_relative_path(f[0].get_ref<const std::string&>());
    if (!rel) return ListedFiles::kNotInPlace;
    std::optional<platform::FileInfo> info = platform::file_info(install_dir / *rel);
    if (!info || !info->regular || info->size != f[1].get<uint64_t>()) return ListedFiles::kNotInPlace;
  }
  return ListedFiles::kInPlace;
}

std::optional<fs::path> staging_file(const fs::path& download_dir, const std::string& h) {
  if (!is_sha256_hex(h)) return std::nullopt;
  return download_dir / (lower_ascii(h) + ".part");
}

bool game_running_from(const fs::path& install_dir) {
  return !platform::processes_using(install_dir).empty();
}

Status apply_pending(const std::vector<PendingFile>& pending, const fs::path& install_dir,
                     const fs::path& download_dir, HashCache& cache, const fs::path& cache_file,
                     const Manifest& manifest, const std::atomic<bool>* cancel) {
  // Linux lets a running program's files be replaced underneath it, so the running game has to be
  // looked for before anything is touched rather than noticed by a failing delete.
  if (!pending.empty() && game_running_from(install_dir)) return Err{"game_running"};
  // The download folder lies inside the install folder: without it the folder was removed under the
  // job, and placing files would only make a new one that "version.txt" then calls complete.
  std::error_code gone;
  if (!fs::is_directory(download_dir, gone)) return Err{"설치 폴더가 사라졌어요. 다시 설치해 주세요"};
  // Names the version's files before any is replaced: the status trusts "version.txt" only together
  // with this list. Written here rather than at the job's start, a download that failed or a game
  // that refused the update leaves the installed version whole, its list with it.
  if (Status listed = write_installed_list(install_dir, manifest); !listed) return listed;

  std::vector<fs::path> placed;
  placed.reserve(pending.size());
  std::unordered_map<std::string, size_t> last_user;
  for (size_t i = 0; i < pending.size(); ++i) last_user[lower_ascii(pending[i].h)] = i;

  for (size_t i = 0; i < pending.size(); ++i) {
    if (cancel != nullptr && cancel->load()) {
      // What is placed stays, remembered in the cache; the rest waits staged for the next job.
      if (!placed.empty()) save_hash_cache(cache_file, cache);
      return Err{kJobCancelled};
    }
    const PendingFile& rec = pending[i];
    std::optional<fs::path> staged = staging_file(download_dir, rec.h);
    if (!staged) return Err{"파일을 옮길 수 없어요: " + std::string(std::strerror(EINVAL))};
    const fs::path dest = install_dir / rec.rel;

    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return Err{ec.message()};

    // A link in the file's place goes as a link, never what it points to (a player's saves kept
    // elsewhere and linked in); a folder only when empty.
    Status removed = ok_status();
    if (fs::is_directory(dest, ec) && !platform::is_link(dest)) {
      fs::remove(dest, ec);
    } else {
      // A read-only file too, which Windows refuses to delete: the player may have marked one.
      removed = platform::remove_tree(dest);
    }
    if (fs::exists(fs::symlink_status(dest, ec))) {
      if (!removed && platform::is_link(dest)) return Err{"파일을 옮길 수 없어요: " + removed.error()};
      return Err{"game_running"};
    }

    // Records sharing a digest share one staging file: every one but the last gets a copy.
    if (last_user.at(lower_ascii(rec.h)) != i) {
      fs::copy_file(*staged, dest, fs::copy_options::overwrite_existing, ec);
    } else {
      fs::rename(*staged, dest, ec);
    }
    if (ec) return Err{"파일을 옮길 수 없어요: " + ec.message()};

    cache[rec.p] = CacheEntry{rec.s, file_mtime_secs(dest), lower_ascii(rec.h)};
    placed.push_back(dest);
  }

  // Nothing placed, nothing new in the cache since the check wrote it.
  if (!placed.empty()) save_hash_cache(cache_file, cache);
  // The placed files reach the disk before "version.txt" names their version, so a power loss can
  // never leave a version file that vouches for empty files.
  if (Status synced = platform::sync_files(placed); !synced) return Err{"파일을 디스크에 쓸 수 없어요: " + synced.error()};
  if (Status st = write_version_file(install_dir, manifest.version); !st) return st;
  std::error_code ignored;
  fs::remove_all(download_dir, ignored);
  return ok_status();
}

}  // namespace ombrax
