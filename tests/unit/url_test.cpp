#include "util/url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ombrax {
namespace {

constexpr const char* kFails = nullptr;

TEST(Url, ParsesAndSerialisesLikeABrowser) {
  struct Case {
    std::string input;
    const char* href;  // kFails: the parser must refuse the input
  } cases[] = {
      // Launcher links: a non-special scheme with an opaque host.
      {"ombrax://login?code=abc&state=def", "ombrax://login?code=abc&state=def"},
      {"OMBRAX://login?code=1", "ombrax://login?code=1"},
      {"ombrax://loginfoo?code=1", "ombrax://loginfoo?code=1"},
      {"ombrax://play/duskmarch/", "ombrax://play/duskmarch/"},
      {"ombrax://Login", "ombrax://Login"},
      {"  \t ombrax://login?code=a \n", "ombrax://login?code=a"},
      {"\x01\x1f ombrax://lo\tgin?co\nde=a\x7f\r ", "ombrax://login?code=a%7F"},
      {"ombrax://login?code=a b#x y", "ombrax://login?code=a%20b#x%20y"},
      {"ombrax://login?'", "ombrax://login?'"},
      {"ombrax://a b/", kFails},
      {"ombrax://a<b/", kFails},
      {"ombrax://a[b/", kFails},
      {"ombrax://a%20b/", "ombrax://a%20b/"},
      {"ombrax://\xc3\xbf/", "ombrax://%C3%BF/"},
      {"ombrax://h:99999/", kFails},
      {"ombrax://h:0/", "ombrax://h:0/"},
      {"ombrax://:1/", kFails},
      {"ombrax://", "ombrax://"},
      {"ombrax:/", "ombrax:/"},
      {"ombrax:/.//p", "ombrax:/.//p"},
      {"non-special://test:@test/x", "non-special://test@test/x"},
      // Opaque paths.
      {"mailto:User@Example.com", "mailto:User@Example.com"},
      {"data:text/plain,a b", "data:text/plain,a b"},
      {"sc:\xe2\x82\xac", "sc:%E2%82%AC"},
      {"a:", "a:"},
      // Special schemes: host, port and path normalisation.
      {"HTTPS://EXAMPLE.com:443/a/../b/./c", "https://example.com/b/c"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://example.com:080/", "http://example.com/"},
      {"http://h:/", "http://h/"},
      {"http://example.com:65535/", "http://example.com:65535/"},
      {"http://example.com:65536/", kFails},
      {"http://example.com:12a/", kFails},
      {"http://h/%2e%2E/x", "http://h/x"},
      {"http://h/a/%2e", "http://h/a/"},
      {"http://h/a/..", "http://h/"},
      {"http:\\\\host\\a\\b", "http://host/a/b"},
      {"http:host", "http://host/"},
      {"https:////host/x", "https://host/x"},
      {"https://h/a b?c d#e f", "https://h/a%20b?c%20d#e%20f"},
      {"https://h/?'x", "https://h/?%27x"},
      {"https://h/p^{}`\"<>", "https://h/p%5E%7B%7D%60%22%3C%3E"},
      {"https://h/#`", "https://h/#%60"},
      {"https://h/\xed\x95\x9c", "https://h/%ED%95%9C"},
      {"https://h/\xff", "https://h/%EF%BF%BD"},
      {"https://h/%zz%4", "https://h/%zz%4"},
      {"http://a%41.com/", "http://aa.com/"},
      {"http://example.com./", "http://example.com./"},
      {"http://", kFails},
      {"http:", kFails},
      {"http://a b/", kFails},
      {"http://a<b/", kFails},
      {"http://a^b/", kFails},
      {"http://%25/", kFails},
      {"http://a%00b/", kFails},
      {"http://a%7Fb/", kFails},
      // Credentials.
      {"http://user:pa ss@host/", "http://user:pa%20ss@host/"},
      {"http://@host/", "http://host/"},
      {"http://a@b@host/", "http://a%40b@host/"},
      {"http://u:p:q@host/", "http://u:p%3Aq@host/"},
      {"http://user@/", kFails},
      {"http://user@:1/", kFails},
      // IPv4.
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://1.2.3.4./", "http://1.2.3.4/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", kFails},
      {"http://192.168.0.257/", kFails},
      {"http://256.0.0.1/", kFails},
      {"http://1.2.3.4.5/", kFails},
      {"http://1.2.3.09/", kFails},
      {"http://foo.09/", kFails},
      {"http://foo.0x4/", kFails},
      {"http://1.2.3.4x/", "http://1.2.3.4x/"},
      // IPv6.
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
      {"http://[1:0::]/", "http://[1::]/"},
      {"http://[0:1:0:1:0:1:0:1]/", "http://[0:1:0:1:0:1:0:1]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[ABCD::]/", "http://[abcd::]/"},
      {"http://[1:2:3:4:5:6:7:8:9]/", kFails},
      {"http://[1:2:3:4:5:6:7]/", kFails},
      {"http://[::1/", kFails},
      {"http://[::1]x/", kFails},
      {"http://[::1.2.3]/", kFails},
      {"http://[::1.2.3.04]/", kFails},
      {"http://[1::2::3]/", kFails},
      {"http://[:1]/", kFails},
      {"http://[1:]/", kFails},
      {"http://[12345::]/", kFails},
      {"ombrax://[::1]/", "ombrax://[::1]/"},
      {"ombrax://[x]/", kFails},
      // file URLs.
      {"file:///C:/a/../../b", "file:///C:/b"},
      {"file:c:\\x", "file:///c:/x"},
      {"file://localhost/x", "file:///x"},
      {"file://HOST/x", "file://host/x"},
      {"file:///C|/x", "file:///C:/x"},
      // Not absolute URLs.
      {"", kFails},
      {"   ", kFails},
      {"//host/x", kFails},
      {"/path", kFails},
      {"1http://x", kFails},
      {"http", kFails},
      {"ht tp://x", kFails},
  };
  for (const Case& c : cases) {
    Result<Url> u = parse_url(c.input);
    if (c.href == kFails) {
      EXPECT_FALSE(u.ok()) << "'" << c.input << "' parsed as " << (u ? u->serialize() : "");
      continue;
    }
    ASSERT_TRUE(u.ok()) << "'" << c.input << "': " << u.error();
    EXPECT_EQ(u->serialize(), c.href) << "'" << c.input << "'";
    // A serialisation parses back to itself.
    Result<Url> again = parse_url(u->serialize());
    ASSERT_TRUE(again.ok()) << c.href;
    EXPECT_EQ(again->serialize(), c.href);
  }
}

TEST(Url, SplitsComponents) {
  Result<Url> u = parse_url("ombrax://login?code=a+b&state=%41#frag");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->scheme, "ombrax");
  EXPECT_EQ(u->host.value_or("-"), "login");
  EXPECT_FALSE(u->port.has_value());
  EXPECT_EQ(u->pathname(), "");
  EXPECT_EQ(u->query.value_or("-"), "code=a+b&state=%41");
  EXPECT_EQ(u->fragment.value_or("-"), "frag");
  EXPECT_EQ(u->serialize(true), "ombrax://login?code=a+b&state=%41");

  Result<Url> h = parse_url("https://u:p@h:8443/a/b?");
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->username, "u");
  EXPECT_EQ(h->password, "p");
  EXPECT_EQ(h->port.value_or(0), 8443);
  EXPECT_EQ(h->pathname(), "/a/b");
  EXPECT_EQ(h->query.value_or("-"), "");
  EXPECT_FALSE(h->fragment.has_value());

  Result<Url> opaque = parse_url("mailto:x@y");
  ASSERT_TRUE(opaque.ok());
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_FALSE(opaque->host.has_value());
  EXPECT_FALSE(opaque->query.has_value());
}

TEST(Url, RefusesDomainsThatNeedIdnaProcessing) {
  for (const char* input : {"http://\xc3\xa9xample.com/", "http://xn--nxasmq6b.com/", "http://a.XN--b/",
                            "http://%C3%A9/", "http://%ff/"}) {
    EXPECT_FALSE(parse_url(input).ok()) << input;
  }
}

TEST(Url, ReadsFormUrlencodedQueries) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string input;
    Pairs pairs;
  } cases[] = {
      {"code=a+b&state=x", {{"code", "a b"}, {"state", "x"}}},
      {"code=%41", {{"code", "A"}}},
      {"a=%zz&b=%4&c=%&d=%%41", {{"a", "%zz"}, {"b", "%4"}, {"c", "%"}, {"d", "%A"}}},
      {"&&a=1&&", {{"a", "1"}}},
      {"", {}},
      {"&", {}},
      {"a", {{"a", ""}}},
      {"=b", {{"", "b"}}},
      {"=", {{"", ""}}},
      {"a==b", {{"a", "=b"}}},
      {"state=x&state=y", {{"state", "x"}, {"state", "y"}}},
      {"%2B=%2b&+=%20", {{"+", "+"}, {" ", " "}}},
      {"a=b%26c%3Dd", {{"a", "b&c=d"}}},
      {"a=1;b=2", {{"a", "1;b=2"}}},
      {"a=%C3%A9&b=%ED%95%9C", {{"a", "\xc3\xa9"}, {"b", "\xed\x95\x9c"}}},
      {"a=%FF", {{"a", fffd}}},
      {"a=%E2%82", {{"a", fffd}}},
      {"a=%E2%82x", {{"a", fffd + "x"}}},
      {"a=%C0%AF", {{"a", fffd + fffd}}},
      {"a=%ED%A0%80", {{"a", fffd + fffd + fffd}}},
      {"%FF=1", {{fffd, "1"}}},
      {"a=%EF%BB%BFx", {{"a", "\xef\xbb\xbfx"}}},  // a byte-order mark is kept
  };
  for (const Case& c : cases) EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs) << "'" << c.input << "'";
}

}  // namespace
}  // namespace ombrax
