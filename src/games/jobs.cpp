#include "games/jobs.h"

#include <filesystem>
#include <memory>

#include "games/apply.h"
#include "games/busy_set.h"
#include "games/catalogue.h"
#include "games/chunk_build.h"
#include "games/download.h"
#include "games/hash_cache.h"
#include "games/manifest.h"
#include "games/progress_meter.h"
#include "games/status.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// Steps from the download folder on; every failure text goes to the "error" event unchanged.
Status run_steps(const Game& game, bool repair, ProgressMeter& meter, const std::atomic<bool>* cancel) {
  const fs::path install = install_folder(game);
  const fs::path staging = install / "_launcher";
  const fs::path download_dir = staging / "dl";
  const fs::path cache_file = staging / "hashcache.json";

  std::error_code ec;
  fs::create_directories(download_dir, ec);
  if (ec) return Err{"폴더를 만들 수 없어요: " + ec.message()};

  Result<HttpClient> client = make_patch_client();
  if (!client) return Err{client.error()};
  // The version, the manifest and its signature come over one connection.
  client->pool = make_connection_pool();

  Result<std::string> latest = fetch_latest_version(*client, game);
  if (!latest) return Err{"패치 서버에 연결할 수 없어요"};

  Result<FetchedManifest> fetched = fetch_manifest(*client, game, *latest);
  if (!fetched) return Err{fetched.error()};
  const Manifest& manifest = fetched->manifest;

  HashCache cache = repair ? HashCache{} : load_hash_cache(cache_file);
  if (cancel->load()) return Err{kJobCancelled};
  Result<CheckOutcome> checked = check_files(manifest.files, install, cache, &meter, cancel);
  if (!checked) return Err{checked.error()};
  // A repair starts from an empty cache and always writes the one it made; otherwise the file is only
  // written again when a member changed (an up-to-date install of many files would rewrite and flush
  // megabytes for nothing).
  if (repair || checked->cache_changed) save_hash_cache(cache_file, cache);
  const std::vector<PendingFile>& pending = checked->pending;

  // Nothing is fetched or built that the disk could not keep.
  if (Status room = check_free_space(pending, download_dir); !room) return room;
  // Files the version's chunk index lists are built from chunks first; the rest, and any whose build
  // failed, are downloaded whole, with the built ones counted into the phase's numbers.
  const ChunkStep chunked = build_pending_from_chunks(pending, manifest, game.patch_root, fetched->version_base_url,
                                                      install, download_dir, *client, meter, cancel);
  if (cancel->load()) return Err{kJobCancelled};
  if (Status st = download_pending(chunked.remaining, manifest.blobs, game.patch_root, fetched->version_base_url,
                                   download_dir, *client, meter, cancel, chunked.built_bytes, chunked.built_files);
      !st) {
    return st;
  }
  return apply_pending(pending, install, download_dir, cache, cache_file, manifest, cancel);
}

}  // namespace

Json progress_to_json(const std::string& id, const Progress& progress) {
  Json j = Json::object();
  j["id"] = id;
  j["phase"] = progress.phase;
  j["done"] = progress.done;
  j["total"] = progress.total;
  j["files_done"] = progress.files_done;
  j["files_total"] = progress.files_total;
  j["message"] = progress.message;
  return j;
}

void emit_progress(App& app, const std::string& id, const Progress& progress) {
  app.emit_event("game-progress", progress_to_json(id, progress));
}

fs::path game_lock_file(const Game& game) { return install_root() / ".locks" / (game.folder + ".lock"); }

Result<GameLock> take_game_lock(const Game& game) {
  const fs::path file = game_lock_file(game);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return Err{"폴더를 만들 수 없어요: " + ec.message()};
  auto lock = std::make_unique<platform::FileLock>();
  switch (lock->try_take(file)) {
    case platform::FileLock::Outcome::kTaken:
      return lock;
    case platform::FileLock::Outcome::kHeldElsewhere:
      return Err{kJobAlreadyRunning};
    case platform::FileLock::Outcome::kUnavailable:
      break;
  }
  return Err{"폴더를 만들 수 없어요: " + file.string()};
}

bool job_running(const std::string& id) {
  if (is_busy(id)) return true;
  Result<Game> game = find_game(id);
  if (!game) return false;
  return platform::file_is_locked(game_lock_file(*game));
}

bool cancel_game_job(const std::string& id) { return busy_cancel(id); }

Status run_game_job(App& app, const std::string& id, bool repair) {
  if (!busy_admit(id)) return Err{kJobAlreadyRunning};
  BusyGuard busy(id);

  Result<Game> game = find_game(id);
  if (!game) return Err{game.error()};

  // Nothing is written anywhere before the install root is known to be absolute.
  if (Status root = check_install_root(); !root) return root;
  // The game's lock, held for the whole job: the busy set keeps two jobs of one process apart, this
  // keeps a job of the command line, one of the launcher and an uninstall apart too.
  Result<GameLock> lock = take_game_lock(*game);
  if (!lock) return Err{lock.error()};

  const CancelFlag cancel = busy_cancel_flag(id);
  ProgressMeter meter([&app, &id](const Progress& p) { emit_progress(app, id, p); });
  meter.send(Progress{"check", 0, 0, 0, 0, ""});
  Status result = run_steps(*game, repair, meter, cancel.get());
  meter.send(result ? Progress{"done", 0, 0, 0, 0, ""} : Progress{"error", 0, 0, 0, 0, result.error()});
  return result;
}

}  // namespace ombrax
