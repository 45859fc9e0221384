// Small UTF-8 helpers shared by the readers of version files, links and signatures.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ombrax {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes as UTF-8, replacing each maximal invalid subsequence with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes Unicode white space (White_Space property) from both ends of valid UTF-8 text.
// A byte-order mark is not white space and stays.
std::string trim_unicode_space(std::string_view text);

// Removes ASCII white space (space, tab, CR, LF, FF, VT) from both ends.
std::string_view trim_ascii_space(std::string_view text);

// Equal ignoring ASCII letter case, and of the same length.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

std::string to_lower_ascii(std::string_view s);

// The pieces of `text` between occurrences of `separator`, empty ones included: "a..b" on '.' gives
// "a", "", "b"; an empty text gives one empty piece. Views into `text`.
std::vector<std::string_view> split_on(std::string_view text, char separator);

// Paths from and to UTF-8 text (manifest names, environment values, JSON, messages). The same bytes
// on Linux; on Windows the narrow std::filesystem conversions use a legacy code page, so every path
// that meets text goes through these two.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace ombrax
