#include <gtest/gtest.h>

#include "shell/page_assets.h"

namespace ombrax {
namespace {

TEST(PageAssets, PathOfPageUrls) {
  struct Case {
    const char* uri;
    const char* path;  // "" = not a page asset
  } cases[] = {
      {"ombrax-ui://app/index.html", "index.html"},
      {"ombrax-ui://app/img/grayherald-loop.mp4?t=1#x", "img/grayherald-loop.mp4"},
      {"ombrax-ui://app/img/a%20b.png", "img/a b.png"},
      {"ombrax-ui://app/", ""},
      {"ombrax-ui://app", ""},
      {"ombrax-ui://app.evil/index.html", ""},
      {"ombrax-ui://other/index.html", ""},
      {"https://app/index.html", ""},
      {"ombrax://app/index.html", ""},
      {"ombrax-ui://app/../secret", ""},
      {"ombrax-ui://app/img/%2e%2e/x", ""},
      {"ombrax-ui://app/img//x.png", ""},
      {"ombrax-ui://app/./index.html", ""},
      {"ombrax-ui://app/a%00b", ""},
      {"ombrax-ui://app/a%4", ""},
      {"ombrax-ui://app/a%zz", ""},
      {"ombrax-ui://app/img\\..\\x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(page_asset_path(c.uri), c.path) << c.uri;
}

TEST(PageAssets, MimeTypes) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"index.html", "text/html"},         {"style.css", "text/css"},
      {"app.js", "text/javascript"},       {"img/ombrax.svg", "image/svg+xml"},
      {"img/T.PNG", "image/png"},          {"img/k.jpg", "image/jpeg"},
      {"img/loop.mp4", "video/mp4"},       {"README", "application/octet-stream"},
      {"img.v2/noext", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

TEST(PageAssets, ByteRanges) {
  struct Case {
    const char* header;
    std::uint64_t size;
    int outcome;  // 0 whole body, 1 range, 2 unsatisfiable
    std::uint64_t first;
    std::uint64_t last;
  } cases[] = {
      {"bytes=0-", 1000, 1, 0, 999},
      {"bytes=0-1", 1000, 1, 0, 1},
      {"bytes=500-2000", 1000, 1, 500, 999},
      {"bytes=999-999", 1000, 1, 999, 999},
      {"bytes=-100", 1000, 1, 900, 999},
      {"bytes=-5000", 1000, 1, 0, 999},
      {"Bytes=10-19", 1000, 1, 10, 19},
      {"bytes = 1-2", 1000, 0, 0, 0},
      {"bytes=1000-", 1000, 2, 0, 0},
      {"bytes=-0", 1000, 2, 0, 0},
      {"bytes=0-", 0, 2, 0, 0},
      {"bytes=5-1", 1000, 0, 0, 0},
      {"bytes=0-1,5-6", 1000, 0, 0, 0},
      {"items=0-1", 1000, 0, 0, 0},
      {"bytes=x-1", 1000, 0, 0, 0},
      {"bytes=99999999999999999999999-", 1000, 0, 0, 0},
      {"", 1000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Result<std::optional<ByteRange>> r = parse_byte_range(c.header, c.size);
    if (c.outcome == 2) {
      EXPECT_FALSE(r.ok()) << c.header;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.header;
    EXPECT_EQ(r->has_value(), c.outcome == 1) << c.header;
    if (c.outcome == 1 && r->has_value()) {
      EXPECT_EQ((*r)->first, c.first) << c.header;
      EXPECT_EQ((*r)->last, c.last) << c.header;
    }
  }
}

TEST(PageAssets, MissingResourceIsNothing) {
  // The unit-test binary carries no bundle: every lookup is a miss, never a crash.
  EXPECT_FALSE(builtin_resource(std::string(kPageResourceRoot) + "index.html").has_value());
}

}  // namespace
}  // namespace ombrax
