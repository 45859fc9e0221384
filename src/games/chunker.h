// Content-defined chunking: where a stream of bytes is cut into chunks, decided by the bytes alone,
// so that an insertion or a change moves only the cuts next to it. The publisher cuts every file this
// way, and the launcher cuts its installed files the same way to find chunks it already has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ombrax {

// Sizes of the cut: no chunk is shorter than `min_size` (but a file's last) or longer than
// `max_size`; cuts come on average every `avg_size` bytes or so (a power of two).
struct ChunkParams {
  uint32_t min_size = 0;
  uint32_t avg_size = 0;
  uint32_t max_size = 0;

  bool operator==(const ChunkParams&) const = default;
};

// The longest chunk anyone may ask for: what a launcher holds of one chunk in memory.
inline constexpr uint32_t kMaxChunkBytes = 4u << 20;

// The sizes the publisher uses (see chunker.cpp for why these).
ChunkParams default_chunk_params();

// True for sizes this cutter can work with: 1 KiB <= min < avg < max <= kMaxChunkBytes, avg a power of
// two.
bool chunk_params_usable(const ChunkParams& params);

// The length of the chunk that starts at `data[0]`, given the `len` bytes from there on. `at_end`
// says that no byte follows. Gives 0 when the answer needs bytes beyond `len` (never when `at_end`
// or `len >= max_size`). The same bytes give the same cut, however they are read.
size_t next_chunk_length(const unsigned char* data, size_t len, const ChunkParams& params, bool at_end);

// The chunk lengths of a whole buffer, in order; they add up to its size.
std::vector<uint32_t> chunk_lengths(std::string_view bytes, const ChunkParams& params);

// Cuts the file into chunks as it reads it, one buffer of a few MiB at a time, and hands each to
// `visit` in order (offset in the file, bytes, length); `visit` answering false stops the reading
// without an error. Fails with the system's text when the file cannot be read.
using ChunkVisitor = std::function<bool(uint64_t offset, const unsigned char* data, size_t size)>;
Status chunk_file(const std::filesystem::path& file, const ChunkParams& params, const ChunkVisitor& visit);

}  // namespace ombrax
