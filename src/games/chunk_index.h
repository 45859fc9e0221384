// The chunk index of a published version: for each file, the chunks it is made of, in order. The
// signed manifest names the index by its SHA-256 and size (member "chunks"), so the index and every
// chunk digest in it are covered by the manifest's signature.
//
// Served at the version base URL + "/chunk-index.zst": one zstd frame holding
//   "OMBRAXCI" u32 format (1)  u32 min  u32 avg  u32 max  u32 file count
//   per file:  u16 path length, path (UTF-8, as in the manifest), u64 size, 32-byte SHA-256,
//              u32 chunk count, per chunk: u32 size, 32-byte SHA-256 of its plain bytes
// all integers little-endian. A chunk's offset is the sum of the sizes before it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games/chunker.h"
#include "games/manifest.h"
#include "util/result.h"

namespace ombrax {

using Digest = std::array<unsigned char, 32>;

struct ChunkRef {
  uint64_t offset = 0;
  uint32_t size = 0;
  Digest digest{};
};

struct ChunkedFile {
  std::string p;
  uint64_t s = 0;
  Digest h{};
  std::vector<ChunkRef> chunks;
};

struct ChunkIndex {
  ChunkParams params;
  std::vector<ChunkedFile> files;
};

// Bounds of what a launcher reads: the served (compressed) index and its plain form. A chunk entry
// takes 36 bytes, so the plain bound holds some 3.7 million chunks (460 GB at the usual sizes).
inline constexpr uint64_t kChunkIndexMaxBytes = 64ull << 20;
inline constexpr uint64_t kChunkIndexMaxPlainBytes = 128ull << 20;

inline constexpr const char* kChunkIndexName = "chunk-index.zst";

// The plain (uncompressed) bytes of an index.
std::string encode_chunk_index(const ChunkIndex& index);

// Reads plain index bytes strictly: the format above exactly, nothing after it, usable cut sizes,
// every chunk of 1 to max bytes, and the chunk sizes of each file adding up to its size. Errors name
// the fault (for the fallback's record, never shown alone).
Result<ChunkIndex> decode_chunk_index(std::string_view plain);

// Decompresses a served index (at most kChunkIndexMaxPlainBytes) and decodes it.
Result<ChunkIndex> read_chunk_index(std::string_view served);

// True when every file of the index is a manifest entry of the same path (as written), size and
// digest, and no path is listed twice. An index that disagrees is not used at all.
Status check_chunk_index(const ChunkIndex& index, const Manifest& manifest);

// Lower-case hex of a digest, and back (nothing for text that is not 64 hex digits).
std::string digest_hex(const Digest& d);
std::optional<Digest> digest_from_hex(std::string_view hex);

}  // namespace ombrax
