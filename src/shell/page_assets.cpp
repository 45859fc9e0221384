#include "shell/page_assets.h"

#include <cctype>
#include <charconv>
#include <map>

#include "shell/config.h"
#include "util/utf8.h"

namespace ombrax {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_own_page_uri(std::string_view uri) {
  const std::string prefix = std::string(kAssetOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

std::string page_asset_path(std::string_view uri) {
  if (!is_own_page_uri(uri)) return {};
  std::string_view rest = uri.substr(std::string_view(kAssetOrigin).size() + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      if (i + 2 >= rest.size()) return {};
      int hi = hex_value(rest[i + 1]);
      int lo = hex_value(rest[i + 2]);
      if (hi < 0 || lo < 0) return {};
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  // Every segment must be a plain name: no "", "." or "..", so a path never leaves the bundle folder.
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view seg = std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string_view::npos) return {};
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return path;
}

std::string mime_type_for(std::string_view path) {
  static const std::map<std::string, std::string> kTypes = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"css", "text/css"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"woff2", "font/woff2"},
  };
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  auto it = kTypes.find(to_lower_ascii(name.substr(dot + 1)));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

Result<std::optional<ByteRange>> parse_byte_range(std::string_view header, std::uint64_t size) {
  const std::optional<ByteRange> whole;
  header = trim(header);
  const std::string_view unit = "bytes=";
  if (!equals_ignore_ascii_case(header.substr(0, unit.size()), unit)) return whole;
  std::string_view range = trim(header.substr(unit.size()));
  if (range.find(',') != std::string_view::npos) return whole;
  std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view a = trim(range.substr(0, dash));
  std::string_view b = trim(range.substr(dash + 1));
  if (a.empty()) {
    // Suffix form "-N": the last N bytes.
    auto n = parse_number(b);
    if (!n) return whole;
    if (*n == 0 || size == 0) return Err{"range not satisfiable"};
    std::uint64_t len = *n < size ? *n : size;
    return std::optional<ByteRange>(ByteRange{size - len, size - 1});
  }
  auto first = parse_number(a);
  if (!first) return whole;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    auto l = parse_number(b);
    if (!l || *l < *first) return whole;
    if (*l < last) last = *l;
  }
  if (*first >= size) return Err{"range not satisfiable"};
  return std::optional<ByteRange>(ByteRange{*first, last});
}

}  // namespace ombrax
