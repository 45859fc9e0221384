#include "shell/version_stamp.h"

#include <fstream>
#include <string_view>

#include "shell/config.h"
#include "util/semver.h"

namespace ombrax {
namespace {

constexpr std::string_view kMark = OMBRAX_VERSION_MARK;
constexpr size_t kMaxVersionLength = 64;
constexpr size_t kChunk = 1 << 20;

}  // namespace

std::optional<std::string> version_stamped_in(const std::filesystem::path& program) {
  std::ifstream in(program, std::ios::binary);
  if (!in) return std::nullopt;
  // Read in chunks, each keeping the end of the one before, so a stamp across a chunk's edge is
  // still found. The mark also stands in this code's own text, followed there by no version.
  const size_t keep = kMark.size() + kMaxVersionLength + 1;
  std::string window;
  std::string chunk(kChunk, '\0');
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) return std::nullopt;
    window.append(chunk, 0, got);
    const bool last = got < chunk.size();
    for (size_t at = window.find(kMark); at != std::string::npos; at = window.find(kMark, at + 1)) {
      const size_t start = at + kMark.size();
      const size_t end = window.find('\n', start);
      if (end == std::string::npos) {
        if (!last && window.size() - start <= kMaxVersionLength) break;  // completed by the next chunk
        continue;
      }
      if (end - start > kMaxVersionLength) continue;
      std::string version = window.substr(start, end - start);
      if (parse_semver(version)) return version;
    }
    if (last) return std::nullopt;
    if (window.size() > keep) window.erase(0, window.size() - keep);
  }
}

}  // namespace ombrax
