// The install and repair job: check, download and apply for one game, reported as "game-progress".
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "games/catalogue.h"
#include "games/progress.h"
#include "platform/files.h"
#include "shell/app.h"
#include "util/json.h"
#include "util/result.h"

namespace ombrax {

// Answer of a job for a game that already has one running, in this process or another.
inline constexpr const char* kJobAlreadyRunning = "이미 설치·업데이트 중이에요";

// The "game-progress" payload: id, phase, done, total, files_done, files_total, message, in order.
Json progress_to_json(const std::string& id, const Progress& progress);

// Sends one "game-progress" event for the job of `id`; a failure to send is ignored.
void emit_progress(App& app, const std::string& id, const Progress& progress);

// Installs, updates (repair false) or repairs (repair true) the game `id`: admission to the busy set
// and the game's job lock, "check" event, latest version, signed manifest, check against the hash
// cache (ignored for a repair), download, apply. Ends with a "done" or "error" event once the game is
// known; a refused admission or unknown id sends nothing. The id leaves the busy set on every path.
Status run_game_job(App& app, const std::string& id, bool repair);

// Asks the job of `id` running in this process to stop (the command `cancel_game`): it ends with
// kJobCancelled within a second, keeping what it staged, and the next job continues from there.
// False when no job of that id runs here.
bool cancel_game_job(const std::string& id);

// True while a job for the game runs in this process, or another process (the command-line tool)
// holds the game's lock for a job or an uninstall. Creates nothing; reading the lock never blocks.
bool job_running(const std::string& id);

// The game's lock file: outside its install folder ("<install root>/.locks/<folder>.lock"), so an
// uninstall that removes the folder never removes the lock it holds.
std::filesystem::path game_lock_file(const Game& game);

// Takes the game's lock without waiting, for a job or an uninstall; the two exclude each other
// across processes. Fails with kJobAlreadyRunning while another holder has it, or with
// "폴더를 만들 수 없어요: " and the reason when the lock file cannot be made.
using GameLock = std::unique_ptr<platform::FileLock>;
Result<GameLock> take_game_lock(const Game& game);

}  // namespace ombrax
