#include <gtest/gtest.h>

#include "shell/page_fonts.h"

namespace ombrax {
namespace {

std::string listed(const std::vector<FontFamily>& families) {
  std::string out;
  for (const FontFamily& f : families) out += (f.generic ? "<" + f.name + ">" : "[" + f.name + "]");
  return out;
}

TEST(PageFonts, FamiliesOfTheProperty) {
  struct Case {
    const char* css;
    const char* families;
  } cases[] = {
      {":root { --font: \"Segoe UI\",'Malgun Gothic', Noto  Sans\tCJK KR ,system-ui,sans-serif; }",
       "[Segoe UI][Malgun Gothic][Noto Sans CJK KR]<system-ui><sans-serif>"},
      // A longer property of the same prefix, or the name inside a value, is not the declaration.
      {":root { --fonts: \"A\"; --x: var(--font); --font : \"B\" }", "[B]"},
      {"a { --font:\"Sans-Serif\", SANS-SERIF, \"A\\\"B\\\\\" }", "[Sans-Serif]<SANS-SERIF>[A\"B\\]"},
      {":root { --font: , \"\", A,, }", "[A]"},
      {":root { --font: \"unterminated", "[unterminated]"},
      {":root { --font: \"A;B}!\", C !important; }", "[A;B}!][C]"},
      {"body { font-family: A; }", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(listed(css_font_families(c.css, "--font")), c.families) << c.css;
}

TEST(PageFonts, RuleQuotesNamesAndKeepsKeywords) {
  const std::vector<FontFamily> families = {
      {"Noto Sans CJK KR", false}, {"A\"B\\\nC", false}, {"system-ui", true}, {"sans-serif", true}};
  const std::string rule = css_font_family_rule("--font", families);
  EXPECT_EQ(rule,
            ":root { --font: \"Noto Sans CJK KR\", \"A\\\"B\\\\C\", system-ui, sans-serif !important; }");
  // Read back, the rule names the same families.
  EXPECT_EQ(listed(css_font_families(rule, "--font")), "[Noto Sans CJK KR][A\"B\\C]<system-ui><sans-serif>");
}

}  // namespace
}  // namespace ombrax
