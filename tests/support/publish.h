// Game releases for tests, made by the real publishing tool and signed with the test key that the
// catalogue's games trust.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "support/devserver.h"

namespace ombrax {

// The publishing tool of this build and the private key of the test games (tests/keys).
inline const std::filesystem::path kPublisher =
    std::filesystem::path(OMBRAX_BINARY_DIR) / "tools" / "publisher" / "ombrax-publish";
inline const std::filesystem::path kGamePrivateKey =
    std::filesystem::path(OMBRAX_SOURCE_DIR) / "tests" / "keys" / "game_private.pem";

// The contents of a release: "/"-separated path -> bytes.
using Files = std::map<std::string, std::string>;

// `size` pseudo-random bytes, the same for the same seed.
std::string pattern(size_t size, unsigned seed);

// Publishes the folder `src` as version `version` of "duskmarch" under the server's publish root
// (with --blobs: the content-addressed layout); fails the test when the tool fails.
void publish_folder(const DevServer& server, const std::filesystem::path& src, const std::string& version,
                    bool blobs = false);

// Publishes `files` the same way. Equal contents are written once and hard-linked, which keeps a
// release of many copies of one large file cheap on disk.
void publish_release(const DevServer& server, const std::string& version, const Files& files, bool blobs = false);

}  // namespace ombrax
