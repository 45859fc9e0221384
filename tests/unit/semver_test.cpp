#include <gtest/gtest.h>

#include "util/semver.h"

namespace ombrax {
namespace {

SemVer v(const char* text) {
  Result<SemVer> r = parse_semver(text);
  EXPECT_TRUE(r.ok()) << text;
  return r ? *r : SemVer{};
}

TEST(SemVerTest, ParsesValidAndRefusesInvalidText) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"0.4.1", true},
      {"10.20.30", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0-alpha+001", true},  // leading zeros are fine in build metadata
      {"1.0.0+20130313144700", true},
      {"18446744073709551615.0.0", true},
      {"", false},
      {"1", false},
      {"1.2", false},
      {"1.2.3.4", false},
      {"v1.2.3", false},
      {" 1.2.3", false},
      {"1.2.3 ", false},
      {"01.2.3", false},
      {"1.02.3", false},
      {"1.2.03", false},
      {"1.2.3-01", false},  // numeric pre-release identifiers have no leading zeros
      {"1.2.3-", false},
      {"1.2.3-a..b", false},
      {"1.2.3-a_b", false},
      {"1.2.3+", false},
      {"1.2.3+a..b", false},
      {"1.2.-3", false},
      {"-1.2.3", false},
      {"1.2.3-é", false},
      {"18446744073709551616.0.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_semver(c.text).ok(), c.valid) << c.text;
  EXPECT_EQ(to_string(v("1.0.0-alpha.1+build.5")), "1.0.0-alpha.1+build.5");
}

TEST(SemVerTest, OrdersByPrecedence) {
  // Each version is greater than the one before it.
  const char* ascending[] = {
      "0.4.0",         "0.4.1-rc.1",  "0.4.1",          "0.4.2",        "0.5.0-0",      "0.5.0-2",
      "0.5.0-10",      "0.5.0-10.1",  "0.5.0-99999999999999999999999", "0.5.0-A",      "0.5.0-alpha",
      "0.5.0-alpha.1", "0.5.0-alpha.beta", "0.5.0-beta",  "0.5.0-beta.2", "0.5.0-beta.11", "0.5.0-rc.1",
      "0.5.0",         "0.10.0",      "1.0.0",          "2.0.0",        "10.0.0",
  };
  const size_t n = std::size(ascending);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      EXPECT_EQ(compare_semver(v(ascending[i]), v(ascending[j])), i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(SemVerTest, BuildMetadataDoesNotCount) {
  EXPECT_EQ(compare_semver(v("0.5.0+a"), v("0.5.0+b")), std::strong_ordering::equal);
  EXPECT_EQ(compare_semver(v("0.5.0-rc.1+z"), v("0.5.0-rc.1")), std::strong_ordering::equal);
  EXPECT_EQ(compare_semver(v("0.4.1+999"), v("0.4.2")), std::strong_ordering::less);
}

}  // namespace
}  // namespace ombrax
