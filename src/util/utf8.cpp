/*
 * Validates, repairs, trims, compares and splits UTF-8 text held as raw bytes, and carries paths
 * to and from it. One internal decoder gives the length of the well-formed sequence at an offset,
 * or 0 for a malformed one. Validation stops at the first 0, lossy decoding puts in a replacement
 * and skips the bad run, and Unicode trimming steps over a single byte. The ASCII helpers compare
 * plain bytes, which cannot match inside a multi-byte character because its bytes are all 0x80 or
 * above.
 */
#include "util/utf8.h"

#include <cstdint>

namespace ombrax {
namespace {

// Length of the valid sequence starting at i, or 0 when the bytes there are not valid UTF-8.
// Follows the well-formed byte table of Unicode (table 3-7).
size_t valid_sequence(std::string_view s, size_t i, uint32_t* cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t len;
  // Only the second byte has narrower bounds: 0xE0 and 0xF0 raise the lower one to shut out
  // overlong forms, 0xED lowers the upper one to shut out surrogates, and 0xF4 lowers it to stay
  // within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + 1 >= s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (i + k >= s.size() || b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  // The mask drops the length bits of the lead byte, then each further byte adds six bits. For E2
  // 82 AC: 0x2, then 0x82, then 0x20AC.
  uint32_t v = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len; ++k) v = (v << 6) | (b(i + k) & 0x3F);
  *cp = v;
  return len;
}

// Length of the maximal prefix of an invalid sequence at i (at least 1), as the WHATWG decoder
// replaces it with one U+FFFD.
size_t invalid_run(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  size_t n = 1;
  // The narrowed bounds hold for the first continuation byte and are widened after it. E2 82 41
  // gives a run of 2, so the "A" survives; ED A0 80 gives 1, and the two bytes left become runs of
  // their own.
  for (size_t k = 0; k < need && i + n < s.size(); ++k) {
    unsigned char d = b(i + n);
    if (d < lo || d > hi) break;
    lo = 0x80;
    hi = 0xBF;
    ++n;
  }
  return n;
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  uint32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = valid_sequence(bytes, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  uint32_t cp;
  for (size_t i = 0; i < bytes.size();) {
    size_t n = valid_sequence(bytes, i, &cp);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // The run is at least 1, so the loop moves on even at a stray byte.
      i += invalid_run(bytes, i);
    }
  }
  return out;
}

std::string trim_unicode_space(std::string_view text) {
  // Walk forward over leading space; remember the end of the last non-space character.
  size_t start = text.size(), end = 0;
  uint32_t cp;
  for (size_t i = 0; i < text.size();) {
    size_t n = valid_sequence(text, i, &cp);
    // A failed decode leaves cp unset, so it gets a value that is not white space: malformed bytes
    // count as text and are kept.
    if (n == 0) n = 1, cp = 0xFFFD;
    if (!is_white_space(cp)) {
      if (start == text.size()) start = i;
      end = i + n;
    }
    i += n;
  }
  if (start >= end) return {};
  return std::string(text.substr(start, end - start));
}

std::string_view trim_ascii_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string_view> split_on(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // Runs one past the last byte so that the final piece is pushed too: "a." gives "a" and "". The
  // size test comes first and keeps text[i] in range.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
  // A char8_t string makes std::filesystem read the text as UTF-8 on every platform, where a char
  // string would be read in the native narrow encoding.
  std::u8string text(utf8.size(), u8'\0');
  for (size_t i = 0; i < utf8.size(); ++i) text[i] = static_cast<char8_t>(utf8[i]);
  return std::filesystem::path(text);
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace ombrax
