#include "games/windows_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/case_fold.h"

namespace ombrax {
namespace {

TEST(CaseFoldTest, FoldsAsUnicodeSimpleCaseFolding) {
  EXPECT_EQ(fold_case("ÉTÉ été Été"), "été été été");
  EXPECT_EQ(fold_case("Я я ΣΑΣ"), "я я σασ");
  EXPECT_EQ(fold_case("\xE2\x84\xAA"), "k");                 // the Kelvin sign
  EXPECT_EQ(fold_case("\xE1\xBA\x9E"), "\xC3\x9F");          // capital sharp s: simple folding keeps one letter
  EXPECT_EQ(fold_case("한글 ＡＢ 𐐀"), "한글 ａｂ 𐐨");     // full width letters, Deseret
  EXPECT_EQ(fold_case("a\xFF" "B"), "a\xFF" "b");            // bytes that are not UTF-8 stay
}

// Pairs of paths that Windows takes for one file, or a file and a folder of one name, and pairs it
// keeps apart.
TEST(WindowsNameSetTest, RefusesTheSecondNameOfOneFile) {
  struct Case {
    std::vector<std::string> paths;
    std::optional<std::string> clash;  // the earlier path the last one meets
  };
  const std::vector<Case> cases = {
      {{"a.txt", "A.TXT"}, "a.txt"},
      {{"a.txt", "a.txt."}, "a.txt"},
      {{"a.txt", "a.txt "}, "a.txt"},
      {{"a.txt", "a.txt. ."}, "a.txt"},
      {{"Été.pak", "été.pak"}, "Été.pak"},
      {{"Я", "я"}, "Я"},
      {{"data/x.pak", "DATA/X.PAK"}, "data/x.pak"},
      {{"data/x.pak", "data./x.pak"}, "data/x.pak"},
      {{"data", "Data/x.pak"}, "data"},
      {{"Data/x.pak", "data"}, "Data/x.pak"},
      {{"data/x.pak", "data/y.pak", "DATA/x.pak"}, "data/x.pak"},
      {{"a.txt", "b.txt"}, std::nullopt},
      {{"data/x.pak", "Data/y.pak"}, std::nullopt},
      {{"e\xCC\x81t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, std::nullopt},  // decomposed and composed: two names there too
      {{"a.txt", "a.txt.bak"}, std::nullopt},
  };
  for (const Case& c : cases) {
    WindowsNameSet set;
    std::optional<std::string> met;
    for (size_t i = 0; i < c.paths.size(); ++i) {
      met = set.add(c.paths[i]);
      if (i + 1 < c.paths.size()) {
        ASSERT_FALSE(met) << c.paths[i];
      }
    }
    EXPECT_EQ(met, c.clash) << c.paths.back();
  }
}

}  // namespace
}  // namespace ombrax
