// The chunk store that `release --chunks` writes beside the whole files: each file cut at
// content-defined boundaries, each distinct chunk compressed once under "<game>/chunks/<sha256 of its
// plain bytes>", shared by every file and version, and the version's chunk index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace ombrax::publish {

struct StoreFile {
  std::string rel;  // as in the manifest
  std::filesystem::path source;
  uint64_t size = 0;
  std::string hash;  // lower-case hex
};

struct StoreStats {
  uint64_t chunks = 0;        // chunks of all files, repeats included
  uint64_t new_chunks = 0;    // written by this run
  uint64_t new_bytes = 0;     // their compressed size
  uint64_t stored_bytes = 0;  // compressed size of every distinct chunk of this version
};

// Writes the chunks of `files` that the store lacks (a chunk already there holds the same bytes, by
// its name) and returns the served form of the version's chunk index. Fails with the file's name and
// the system's text.
Result<std::string> write_chunk_store(const std::filesystem::path& game_root, const std::vector<StoreFile>& files,
                                      StoreStats* stats);

}  // namespace ombrax::publish
