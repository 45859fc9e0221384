// A thin layer over libzstd: one frame in, one frame out, with a hard bound on what decompression
// may produce.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace ombrax {

// One zstd frame holding `plain`, its size written in the frame header. Levels as libzstd's.
Result<std::string> zstd_compress(std::string_view plain, int level);

// The content of one zstd frame that must decompress to exactly `size` bytes. Output stops at
// `size`: a frame that would give more (a decompression bomb) fails as soon as it passes the bound,
// without ever holding more than `size` bytes; one that gives less, is damaged, or is followed by
// anything fails too. Errors are short texts in the launcher's language.
Result<std::string> zstd_decompress_exact(std::string_view frame, uint64_t size);

// The same for a frame of unknown content size that may give at most `max_size` bytes.
Result<std::string> zstd_decompress_bounded(std::string_view frame, uint64_t max_size);

}  // namespace ombrax
