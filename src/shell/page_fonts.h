// The page's text faces: the families a custom property of its style sheet names, and the rule that
// narrows that list to the faces a desktop has.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrax {

struct FontFamily {
  std::string name;      // without quotes or escapes
  bool generic = false;  // a keyword such as sans-serif or system-ui, not a family's name
};

// The families of the first declaration of `property` ("--font: "A B", C, sans-serif;") in `css`,
// in order. Empty when the sheet declares no such property.
std::vector<FontFamily> css_font_families(std::string_view css, std::string_view property);

// A user style rule that sets `property` on the root element to `families`, above the page's own
// value: names quoted, generic keywords as they are.
std::string css_font_family_rule(std::string_view property, const std::vector<FontFamily>& families);

}  // namespace ombrax
