#include <gtest/gtest.h>

#include <string>

#include "util/json.h"

namespace ombrax {
namespace {

// Copying or writing a value recurses once per level, so a document nested far deeper than any real
// one (a server's reply, `ombrax call` arguments, a page call of 100,000 brackets) is refused as it is
// read instead of ending the process on a stack overflow when it is used.
TEST(Json, DocumentsNestedTooDeeplyAreRefusedByBothReaders) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {nested(1), true},
      {nested(128), true},
      {R"({"a":)" + nested(127) + "}", true},
      {nested(129), false},
      {R"({"a":)" + nested(128) + "}", false},
      {R"({"body":)" + nested(100000) + "}", false},
      {std::string(100000, '['), false},  // refused for its depth before the missing ends are seen
  };
  for (const Case& c : cases) {
    for (bool strict : {false, true}) {
      SCOPED_TRACE(std::to_string(c.text.size()) + (strict ? " strict" : " lenient"));
      Result<Json> doc = strict ? parse_json_strict(c.text) : parse_json(c.text);
      ASSERT_EQ(doc.ok(), c.accepted) << (doc.ok() ? "" : doc.error());
      if (!c.accepted) {
        EXPECT_NE(doc.error().find("nested more than 128 levels"), std::string::npos) << doc.error();
        continue;
      }
      const Json copy = *doc;
      EXPECT_EQ(to_compact(copy), c.text);
    }
  }
  // The other errors keep their own texts.
  EXPECT_EQ(parse_json_strict(R"({"a":1,"a":2})").error(), "JSON duplicate key \"a\"");
  EXPECT_TRUE(parse_json(R"({"a":1,"a":2})").ok());
  EXPECT_NE(parse_json("[1,").error().find("parse error"), std::string::npos);
}

}  // namespace
}  // namespace ombrax
