/*
 * Checks how a manifest entry is turned into a download URL and into the name of its staging file.
 * Both depend on the digest, so a malformed one must make both functions return nothing, whichever
 * kind of URL is asked for.
 */
#include <gtest/gtest.h>

#include "games/apply.h"
#include "games/download.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// Digests become file names and blob URLs: only 64 hex digits may, and always in lower case.
TEST(DownloadNames, DigestsNameFilesAndUrlsOnlyWhenTheyAreHex) {
  const std::string lower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  const std::string root = "https://h/duskmarch", base = "https://h/duskmarch/1.0";
  struct Case {
    std::string p, h;
    bool blobs;
    std::string url;  // empty: refused
  };
  // Spaces, non-ASCII bytes, "%", "#" and "?" are escaped, so "100%#?.pak" becomes
  // "100%25%23%3F.pak", while slashes and backslashes stay. The row with "../../" drops six digits
  // to remain 64 characters long, so a check of the length alone would let it through.
  const Case cases[] = {
      {"data/x.pak", upper, true, root + "/blobs/" + lower},
      {"data\\x y.pak", upper, false, base + "/files/data\\x%20y.pak"},
      {"한 글/100%#?.pak", upper, false, base + "/files/%ED%95%9C%20%EA%B8%80/100%25%23%3F.pak"},
      {"a-z_A.Z~0!$&'()*+,;=:@/b", upper, false, base + "/files/a-z_A.Z~0!$&'()*+,;=:@/b"},
      {"a", "../../" + lower.substr(6), true, ""},
      {"a", lower.substr(1), false, ""},
      {"a", lower + "0", true, ""},
      {"a", lower.substr(1) + "g", false, ""},
  };
  for (const Case& c : cases) {
    const PendingFile rec{c.p, c.h, 1, c.p};
    std::optional<std::string> url = content_url(rec, c.blobs, root, base);
    std::optional<fs::path> staged = staging_file("/dl", c.h);
    if (c.url.empty()) {
      EXPECT_FALSE(url) << c.h;
      EXPECT_FALSE(staged) << c.h;
    } else {
      EXPECT_EQ(url.value_or(""), c.url);
      // The digest was given in upper case, yet the staging name is in lower case, so both
      // spellings lead to one file.
      EXPECT_EQ(staged.value_or(""), fs::path("/dl") / (lower + ".part"));
    }
  }
}

}  // namespace
}  // namespace ombrax
