// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ombrax {

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
  std::string build;                      // build metadata without the "+"; ignored for ordering
};

// Parses the whole text strictly: no "v" prefix, no white space, no leading zeros in numeric parts
// or numeric pre-release identifiers, non-empty identifiers of [0-9A-Za-z-], numbers that fit 64 bits.
Result<SemVer> parse_semver(std::string_view text);

// Precedence: numeric parts, then a pre-release sorts before its release; identifiers compare
// pairwise (numeric ones as numbers and below alphanumeric ones, alphanumeric ones in ASCII order),
// and a shorter list that is a prefix of a longer one sorts first. Build metadata never counts.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// The canonical text (numbers, pre-release and build as parsed).
std::string to_string(const SemVer& v);

}  // namespace ombrax
