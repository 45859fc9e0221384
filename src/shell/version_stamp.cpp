/*
 * Loads the whole program file and searches its bytes for the mark, accepting the first one whose
 * following text, up to the line end, parses as a semantic version.
 */
#include "shell/version_stamp.h"

#include <string_view>

#include "platform/files.h"
#include "util/semver.h"

namespace ombrax {

std::optional<std::string> version_stamped_in(const std::filesystem::path& program) {
  constexpr std::string_view kMark = OMBRAX_VERSION_MARK;
  constexpr size_t kMaxVersionLength = 64;
  Result<std::string> bytes = platform::read_whole_file(program);
  if (!bytes) return std::nullopt;
  const std::string_view text = *bytes;
  // The mark also stands in this code's own text, followed there by no version.
  for (size_t at = text.find(kMark); at != std::string_view::npos; at = text.find(kMark, at + 1)) {
    const size_t start = at + kMark.size();
    const size_t end = text.find('\n', start);
    // A mark with no line end near it is passed over, so it cannot hide a real stamp further on.
    if (end == std::string_view::npos || end - start > kMaxVersionLength) continue;
    std::string version(text.substr(start, end - start));
    if (parse_semver(version)) return version;
  }
  return std::nullopt;
}

}  // namespace ombrax
