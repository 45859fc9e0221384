// The announced version of a game ("latest.json"), the patch client that talks to the patch server,
// and the game_status answer the page labels its play button from.
#pragma once

#include <string>
#include <string_view>

#include "games/catalogue.h"
#include "util/http.h"
#include "util/json.h"
#include "util/result.h"

namespace ombrax {

// How long a "latest.json" request may run in all, and how long it may receive nothing, before the
// status counts as offline. The patch client itself bounds only the connect phase (downloads may take
// as long as they need); these bounds apply to the announcement fetch alone.
inline constexpr long kLatestTotalTimeoutMs = 30'000;
inline constexpr long kLatestStallTimeoutS = 20;
// The announcement is one short member; a body beyond this is cut off ("파일이 너무 커요: latest.json").
inline constexpr uint64_t kLatestMaxBytes = 64u << 10;

// A new client for the patch server: the launcher's User-Agent, 10 s to connect, the development CA
// when configured, no limit on the whole request. Fails with the client's own text.
Result<HttpClient> make_patch_client();

// Decodes a "latest.json" body: an object with a string "version" (given once); other members are
// ignored. The error is the reader's description.
Result<std::string> decode_latest(std::string_view body);

// GETs patch_root + "/latest.json?t=" + milliseconds since 1970 and returns "version" unchanged, or
// the failure text (the client's text, the status description, or the decoder's text).
Result<std::string> fetch_latest_version(const HttpClient& client, const Game& game);

// The game_status answer for one id: keys id, state, local_version, latest_version, offline,
// offline_reason, install_dir in that order. Fails only for an unknown id or a client that cannot be
// made; an unreachable server is part of the answer.
Result<Json> game_status(const std::string& id);

}  // namespace ombrax
