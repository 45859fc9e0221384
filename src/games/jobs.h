// The install and repair job: check, download and apply for one game, reported as "game-progress".
#pragma once

#include <string>

#include "games/progress.h"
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

// True while a job for the game runs in this process or holds the game's job lock from another one
// (the command-line tool). Creates nothing; reading the lock never blocks.
bool job_running(const std::string& id);

}  // namespace ombrax
