#include "shell/page_fonts.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "util/utf8.h"

namespace ombrax {
namespace {

bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_generic(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kGeneric = {
      "serif",         "sans-serif",   "monospace",  "cursive", "fantasy", "system-ui", "ui-serif",
      "ui-sans-serif", "ui-monospace", "ui-rounded", "math",    "emoji",   "fangsong"};
  return std::any_of(kGeneric.begin(), kGeneric.end(),
                     [name](std::string_view generic) { return equals_ignore_ascii_case(name, generic); });
}

// The value of the first declaration of `property`: after its colon, up to the declaration's end.
std::string_view declared_value(std::string_view css, std::string_view property) {
  for (size_t at = css.find(property); at != std::string_view::npos; at = css.find(property, at + 1)) {
    if (at > 0 && is_name_char(css[at - 1])) continue;
    size_t colon = at + property.size();
    while (colon < css.size() && is_space(css[colon])) ++colon;
    if (colon >= css.size() || css[colon] != ':') continue;
    // Up to the declaration's end or its "!important", whichever comes first outside quotes.
    size_t end = colon + 1;
    char quote = 0;
    for (; end < css.size(); ++end) {
      const char c = css[end];
      if (quote != 0) {
        if (c == '\\') {
          ++end;
        } else if (c == quote) {
          quote = 0;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ';' || c == '}' || c == '!') {
        break;
      }
    }
    return css.substr(colon + 1, std::min(end, css.size()) - colon - 1);
  }
  return {};
}

}  // namespace

std::vector<FontFamily> css_font_families(std::string_view css, std::string_view property) {
  const std::string_view value = declared_value(css, property);
  std::vector<FontFamily> families;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (is_space(value[i]) || value[i] == ',')) ++i;
    if (i >= value.size()) break;
    FontFamily family;
    if (value[i] == '"' || value[i] == '\'') {
      const char quote = value[i++];
      while (i < value.size() && value[i] != quote) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        family.name += value[i++];
      }
      ++i;  // the closing quote
      while (i < value.size() && value[i] != ',') ++i;
    } else {
      // Unquoted: identifiers separated by spaces, which count as one space.
      const size_t end = std::min(value.find(',', i), value.size());
      std::string_view words = value.substr(i, end - i);
      i = end;
      bool space = false;
      for (char c : words) {
        if (is_space(c)) {
          space = !family.name.empty();
        } else {
          if (space) family.name += ' ';
          space = false;
          family.name += c;
        }
      }
      family.generic = is_generic(family.name);
    }
    if (!family.name.empty()) families.push_back(std::move(family));
  }
  return families;
}

std::string css_font_family_rule(std::string_view property, const std::vector<FontFamily>& families) {
  std::string list;
  for (const FontFamily& family : families) {
    if (!list.empty()) list += ", ";
    if (family.generic) {
      list += family.name;
      continue;
    }
    list += '"';
    for (char c : family.name) {
      if (static_cast<unsigned char>(c) < 0x20) continue;  // no line breaks or controls in a name
      if (c == '"' || c == '\\') list += '\\';
      list += c;
    }
    list += '"';
  }
  return ":root { " + std::string(property) + ": " + list + " !important; }";
}

}  // namespace ombrax
