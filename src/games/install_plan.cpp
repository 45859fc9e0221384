/*
 * Estimates what a job would download without hashing or writing any game file. It fetches the
 * announced version and its manifest, marks entries whose file size, time or cached digest
 * disagree, then counts each distinct digest once, less what is already staged. The free space is
 * asked of the nearest existing folder, since the staging folder may not be there yet.
 */
#include "games/install_plan.h"

#include <filesystem>
#include <optional>
#include <set>

#include "games/apply.h"
#include "games/catalogue.h"
#include "games/download.h"
#include "games/hash_cache.h"
#include "games/manifest.h"
#include "games/status.h"
#include "platform/files.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// The nearest folder on the way to `path` that exists: before a first install the install folder,
// and perhaps the root above it, are not there yet.
fs::path existing_folder(fs::path path) {
  // With an error code is_directory does not throw; a path that cannot be examined counts as
  // absent and the climb goes on.
  std::error_code ec;
  while (!path.empty() && !fs::is_directory(path, ec)) {
    fs::path parent = path.parent_path();
    // A root folder is its own parent, so without this the loop would never end.
    if (parent == path) break;
    path = std::move(parent);
  }
  return path;
}

}  // namespace

Result<Json> install_plan(const std::string& id) {
  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};
  if (Status root = check_install_root(); !root) return Err{root.error()};
  const fs::path install = install_folder(*game);
  const fs::path download_dir = install / "_launcher" / "dl";

  Result<HttpClient> client = make_patch_client();
  if (!client) return Err{client.error()};
  client->pool = make_connection_pool();
  Result<std::string> latest = fetch_latest_version(*client, *game);
  if (!latest) return Err{"패치 서버에 연결할 수 없어요"};
  Result<FetchedManifest> fetched = fetch_manifest(*client, *game, *latest);
  if (!fetched) return Err{fetched.error()};

  // A missing or unreadable cache gives an empty map, which makes every manifest entry pending.
  const HashCache cache = load_hash_cache(install / "_launcher" / "hashcache.json");
  std::vector<PendingFile> pending;
  for (const FileEntry& e : fetched->manifest.files) {
    std::optional<fs::path> rel = safe_relative_path(e.p);
    if (!rel) return Err{"잘못된 경로가 있어요: " + e.p};
    const std::optional<platform::FileInfo> info = platform::file_info(install / *rel);
    bool in_order = false;
    if (info && info->regular && info->size == e.s) {
      // A file whose time has changed is pending here even if its content is right, whereas
      // check_files would hash it. The figure can therefore exceed what the job fetches.
      auto it = cache.find(e.p);
      in_order = it != cache.end() && it->second.size == e.s && it->second.mtime == info->mtime_secs &&
                 same_digest(it->second.digest, e.h);
    }
    if (!in_order) pending.push_back(PendingFile{e.p, e.h, e.s, *rel});
  }
  // Only the bytes to fetch: records sharing a digest are fetched once.
  std::vector<PendingFile> distinct;
  // Digests compare ignoring case, so they are lowered first. With three pending 100-byte files,
  // two of them sharing a digest, distinct holds two records and 200 bytes, before staged bytes
  // are taken off.
  std::set<std::string> digests;
  for (const PendingFile& rec : pending) {
    std::string lower = rec.h;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (digests.insert(lower).second) distinct.push_back(rec);
  }
  Result<uint64_t> download = bytes_to_write(distinct, download_dir);
  if (!download) return Err{download.error()};
  Result<uint64_t> free = download_free_space(existing_folder(download_dir));

  Json plan = Json::object();
  plan["version"] = *latest;
  plan["download"] = *download;
  // Unknown free space becomes null and does not fail the plan.
  plan["free"] = free ? Json(*free) : Json(nullptr);
  return plan;
}

}  // namespace ombrax
