/*
 * Folds text one code point at a time: decode a UTF-8 sequence, look its value up in a table
 * compiled into the program, and encode the result. A byte at which decoding fails is copied
 * through and decoding resumes at the next one, so folding has no error result.
 */
#include "util/case_fold.h"

#include <algorithm>
#include <iterator>

namespace ombrax {
namespace {

struct Folding {
  uint32_t from;
  uint32_t to;
};

// Generated at build time from Debian's unicode-data, in code point order.
constexpr Folding kFoldings[] = {
#include "util/case_folding.inc"
};

static_assert(std::size(kFoldings) > 1000, "the case folding table is incomplete");

// Length and value of the UTF-8 sequence at i, or 0 when the bytes there are not one.
size_t decode_at(std::string_view s, size_t i, uint32_t* cp) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  const size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  uint32_t v = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  // The least value that needs this many bytes. E0 80 80 decodes to 0, below 0x800, and is refused
  // as overlong; ED A0 80 gives 0xD800, a surrogate, and is refused too.
  const uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

void encode(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

uint32_t fold_code_point(uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + ('a' - 'A');
  // The rest of ASCII folds to itself, so plain text skips the table search.
  if (cp < 0x80) return cp;
  const Folding* end = std::end(kFoldings);
  // The binary search relies on the table being sorted by `from`. For É, 0xC9, it lands on the
  // entry giving 0xE9; a code point without an entry lands on a larger one or the end and is
  // returned unchanged.
  const Folding* at = std::lower_bound(std::begin(kFoldings), end, cp,
                                       [](const Folding& f, uint32_t v) { return f.from < v; });
  return at != end && at->from == cp ? at->to : cp;
}

std::string fold_case(std::string_view utf8) {
  std::string out;
  // Only a first guess: U+212A shrinks from three bytes to the one of "k", while U+023A grows from
  // two bytes to three.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp = 0;
    const size_t n = decode_at(utf8, i, &cp);
    if (n == 0) {
      out += utf8[i++];
      continue;
    }
    encode(fold_code_point(cp), out);
    i += n;
  }
  return out;
}

}  // namespace ombrax
