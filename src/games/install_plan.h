// What an install or update of a game would write, told to the page before the player starts it.
#pragma once

#include <string>

#include "util/json.h"
#include "util/result.h"

namespace ombrax {

// The answer of the command `install_plan`: {"version": the announced version, "download": bytes
// still to fetch, "free": bytes free on the install root's file system}. Fetches the announcement
// and the signed manifest, and compares the manifest with the installed files by size and the hash
// cache only (nothing is hashed or written, so the figure is what a job after a check would most
// likely fetch). Fails with the job's own texts ("모르는 게임: " + id, "패치 서버에 연결할 수 없어요",
// the manifest's messages).
Result<Json> install_plan(const std::string& id);

}  // namespace ombrax
