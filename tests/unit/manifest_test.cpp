#include "games/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "util/crypto.h"
#include "util/utf8.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

const fs::path kKeys = fs::path(OMBRAX_SOURCE_DIR) / "tests" / "keys";

TEST(SafeRelativePathTest, AcceptsPlainPathsAndRefusesEverythingElse) {
  struct Case {
    std::string p;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"data/x.pak", "data/x.pak"},
      {"data\\x.pak", "data/x.pak"},
      {"data//x.pak", "data/x.pak"},
      {"data/./x.pak", "data/x.pak"},
      {"data\\\\.\\/x.pak/", "data/x.pak"},
      {"GlaiveRun.exe", "GlaiveRun.exe"},
      {"a/_launcher/b", "a/_launcher/b"},
      {"a/_LAUNCHER./b", std::nullopt},
      {"nul_file.txt", "nul_file.txt"},
      {"console.log", "console.log"},
      {"com10", "com10"},
      {"lpt", "lpt"},
      {"데이터/한글.pak", "데이터/한글.pak"},
      {"a. b", "a. b"},
      // The staging folder as Windows finds it: any letter case, trailing dots and spaces dropped.
      {"_Launcher/a", std::nullopt},
      {"_LAUNCHER/hashcache.json", std::nullopt},
      {"_launcher./a", std::nullopt},
      {"_Update", std::nullopt},
      // Devices, with any extension, at any level, in any case.
      {"aux.txt", std::nullopt},
      {"CON", std::nullopt},
      {"nul.dat", std::nullopt},
      {"com1", std::nullopt},
      {"data/LPT1.log", std::nullopt},
      {"Prn.tar.gz", std::nullopt},
      {"con .txt", std::nullopt},
      {"COM\xC2\xB9.txt", std::nullopt},
      {"conout$", std::nullopt},
      {"data/NUL/x.pak", std::nullopt},
      // Names Windows strips, and characters it never allows.
      {"a.txt.", std::nullopt},
      {"...", std::nullopt},
      {"a.txt ", std::nullopt},
      {"data./x", std::nullopt},
      {"data /x", std::nullopt},
      {"what?.txt", std::nullopt},
      {"a*b", std::nullopt},
      {"a<b>", std::nullopt},
      {"say\"hi\"", std::nullopt},
      {"a|b", std::nullopt},
      {"tab\there", std::nullopt},
      {"_update_notes.txt", "_update_notes.txt"},
      {"", std::nullopt},
      {"./x", std::nullopt},
      {".", std::nullopt},
      {"../x", std::nullopt},
      {"a/../b", std::nullopt},
      {"a/..", std::nullopt},
      {"/x", std::nullopt},
      {"\\x", std::nullopt},
      {"//server/share/x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"C:/x", std::nullopt},
      {"x:y", std::nullopt},
      {"a/b.txt:stream", std::nullopt},
      {"_launcher/a", std::nullopt},
      {"_launcher", std::nullopt},
      {"_update", std::nullopt},
      {"_update\\x", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<fs::path> got = safe_relative_path(c.p);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << "refused: " << c.p;
      std::string text = path_to_utf8(*got);
      std::replace(text.begin(), text.end(), '\\', '/');  // the system's own separator
      EXPECT_EQ(text, *c.want) << c.p;
      EXPECT_TRUE(got->is_relative());
    } else {
      EXPECT_FALSE(got.has_value()) << "accepted: " << c.p << " as " << path_to_utf8(*got);
    }
  }
}

TEST(Sha256HexTest, OnlySixtyFourHexDigits) {
  const std::string good(64, 'a');
  EXPECT_TRUE(is_sha256_hex(good));
  EXPECT_TRUE(is_sha256_hex("0123456789ABCDEFabcdef" + std::string(42, '0')));
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), "../" + std::string(61, 'a'),
                                 std::string(63, 'a') + "g", std::string(63, 'a') + "/", std::string()}) {
    EXPECT_FALSE(is_sha256_hex(bad)) << bad;
  }
}

constexpr const char* kHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string entry(const std::string& s_text) {
  return R"({"version":"1.0.0","files":[{"p":"a.bin","s":)" + s_text + R"(,"h":")" + kHash + R"("}]})";
}

TEST(DecodeManifestTest, AcceptsWellFormedDocuments) {
  Result<Manifest> m = decode_manifest(std::string("\n {\"files\": [], \"version\": \"2.0\", \"x\": {\"files\": 1}} \r\n"));
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version, "2.0");
  EXPECT_FALSE(m->blobs);
  EXPECT_TRUE(m->files.empty());

  m = decode_manifest(R"({"version":"1","blobs":true,"files":[)"
                      R"({"p":"a/b.pak","s":18446744073709551615,"h":"ABC","extra":[1,2],"q":null},)"
                      R"({"h":"d","s":0,"p":"c"}]})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_TRUE(m->blobs);
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files[0].p, "a/b.pak");
  EXPECT_EQ(m->files[0].s, UINT64_MAX);
  EXPECT_EQ(m->files[0].h, "ABC");  // the digest check comes later, with its own message
  EXPECT_EQ(m->files[1].p, "c");
  EXPECT_EQ(m->files[1].s, 0u);
}

// The one-pass reader takes the usual shape only, reads it as the general reader does, and leaves
// everything else (extra members, hostile documents) to the general reader.
TEST(DecodeManifestTest, OnePassReaderAgreesWithTheGeneralReader) {
  std::string many = R"({"version":"9","files":[)";
  for (int i = 0; i < 20000; ++i) {
    many += std::string(i ? "," : "") + R"({"p":"d/)" + std::to_string(i) + R"(.bin","s":)" +
            std::to_string(i) + R"(,"h":")" + kHash + R"("})";
  }
  many += "]}";
  struct Case {
    std::string text;
    bool plain;  // the one-pass reader takes it
  };
  const std::vector<Case> cases = {
      {many, true},
      {R"({"files":[{"h":"X","s":3,"p":"a\b"}],"blobs":true,"version":"1"})", true},
      {R"({"version":"1","files":[]})", true},
      {R"({"chunks":{"s":12,"h":"AB"},"version":"1","files":[]})", true},
      {R"({"version":"1","files":[],"chunks":{"h":"ab","s":1,"note":1}})", false},
      {R"({"version":"1","files":[],"chunks":{"h":"ab","s":1},"chunks":{"h":"ab","s":1}})", false},
      {R"({"version":"1","files":[{"p":"a","s":1,"h":"x","extra":1}]})", false},
      {R"({"version":"1","files":[],"note":"x"})", false},
      {R"({"version":"1","files":[{"p":"a","s":1,"h":"x"}],"files":[]})", false},
      {R"({"version":"1","files":[{"p":"a","s":1,"s":1,"h":"x"}]})", false},
      {R"({"version":"1","files":[{"p":"a","s":-0,"h":"x"}]})", false},
      {R"({"version":"1","files":[{"p":"a","h":"x"}]})", false},
      {"\xEF\xBB\xBF{\"version\":\"1\",\"files\":[]}", false},
      {R"({"version":"1","files":[]} x)", false},
  };
  for (const Case& c : cases) {
    const std::string shown = c.text.substr(0, 80);
    std::optional<Manifest> plain = read_plain_manifest(c.text);
    ASSERT_EQ(plain.has_value(), c.plain) << shown;
    Result<Manifest> general = decode_manifest_document(c.text);
    Result<Manifest> either = decode_manifest(c.text);
    ASSERT_EQ(either.ok(), general.ok()) << shown;
    if (!general) {
      EXPECT_EQ(either.error(), general.error()) << shown;
      continue;
    }
    for (const Manifest* m : {&*either, plain ? &*plain : &*either}) {
      EXPECT_EQ(m->version, general->version) << shown;
      EXPECT_EQ(m->blobs, general->blobs) << shown;
      ASSERT_EQ(m->chunks.has_value(), general->chunks.has_value()) << shown;
      if (m->chunks) {
        EXPECT_EQ(m->chunks->h, general->chunks->h);
        EXPECT_EQ(m->chunks->s, general->chunks->s);
      }
      ASSERT_EQ(m->files.size(), general->files.size()) << shown;
      for (size_t i = 0; i < m->files.size(); ++i) {
        EXPECT_EQ(m->files[i].p, general->files[i].p);
        EXPECT_EQ(m->files[i].s, general->files[i].s);
        EXPECT_EQ(m->files[i].h, general->files[i].h);
      }
    }
  }
}

// A long list is read in pieces cut between two entries; the outcome is that of one piece, whatever
// the entries' texts hold (quotes, braces and commas inside strings, escapes before a quote) and
// wherever the other members stand or how often they are given.
TEST(DecodeManifestTest, ReadingInPiecesAgreesWithOnePiece) {
  auto list = [](const std::vector<std::string>& paths) {
    std::string files;
    for (size_t i = 0; i < paths.size(); ++i) {
      files += std::string(i ? " ,\n " : "") + R"({"p":")" + paths[i] + R"(","s":)" + std::to_string(i) +
               R"(,"h":"x"})";
    }
    return files;
  };
  std::vector<std::string> tricky;
  for (int i = 0; i < 12; ++i) {
    tricky.push_back("a" + std::to_string(i));
    tricky.push_back(R"(b\"},{\"p\":\"evil\",\"s\":1,\"h\":\"x\"}, {)");
    tricky.push_back(R"(c\\\\)");
    tricky.push_back(R"(d\\\"},{)");
    tricky.push_back(R"(e\u0022},{\u005c)");
    tricky.push_back("f]}],[{");
  }
  const std::string files = list(tricky);
  const std::vector<std::string> docs = {
      R"({"version":"1","files":[)" + files + "]}",
      R"({"files":[)" + files + R"(],"version":"1"})",
      R"({"blobs":true,"files":[)" + files + R"(],"version":"1"})",
      R"({"files":[)" + files + R"(],"blobs":false,"version":"1","chunks":{"h":"c","s":2}})",
      R"({"version":"1","files":[)" + files + R"(],"version":"1"})",
      R"({"version":"1","blobs":true,"files":[)" + files + R"(],"blobs":true})",
      R"({"version":"1","files":[)" + files + R"(],"files":[]})",
      R"({"version":"1","files":[)" + files + R"(]})" + " x",
      R"({"version":"1","files":[)" + files + R"(,]})",
      R"({"version":"1","files":[)" + files + R"(,{"p":"z","s":1}]})",
      R"({"version":"1","other":[)" + files + R"(],"files":[]})",
      R"({"version":"1","files":[)" + files + "]",
      R"([{"version":"1","files":[)" + files + "]}]",
      R"({"version":"1","files":[[)" + files + "]]}",
  };
  for (const std::string& doc : docs) {
    const std::string shown = doc.substr(0, 40) + " ... " + doc.substr(doc.size() - 40);
    std::optional<Manifest> whole = read_plain_manifest(doc, 1);
    for (size_t pieces : {2, 3, 4, 7}) {
      std::optional<Manifest> cut = read_plain_manifest(doc, pieces);
      ASSERT_EQ(cut.has_value(), whole.has_value()) << pieces << " pieces: " << shown;
      if (!whole) continue;
      EXPECT_EQ(cut->version, whole->version);
      EXPECT_EQ(cut->blobs, whole->blobs);
      EXPECT_EQ(cut->chunks.has_value(), whole->chunks.has_value());
      ASSERT_EQ(cut->files.size(), whole->files.size()) << pieces << " pieces: " << shown;
      for (size_t i = 0; i < whole->files.size(); ++i) {
        EXPECT_EQ(cut->files[i].p, whole->files[i].p);
        EXPECT_EQ(cut->files[i].s, whole->files[i].s);
      }
    }
  }
  // The first four are of the usual shape (and read alike); the rest are refused.
  for (size_t i = 0; i < docs.size(); ++i) {
    EXPECT_EQ(read_plain_manifest(docs[i], 1).has_value(), i < 4) << i;
  }
  EXPECT_EQ(read_plain_manifest(docs[0], 3)->files[1].p, R"(b"},{"p":"evil","s":1,"h":"x"}, {)");
}

TEST(DecodeManifestTest, RefusesHostileDocumentsWithThePlaceNamed) {
  struct Case {
    std::string text;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {entry("-1"), "files[0]: invalid type for `s`"},
      {entry("-0"), "files[0]: invalid type for `s`"},
      {entry("1.0"), "files[0]: invalid type for `s`"},
      {entry("1e3"), "files[0]: invalid type for `s`"},
      {entry("18446744073709551616"), "files[0]: invalid type for `s`"},
      {entry("\"5\""), "files[0]: invalid type for `s`"},
      {R"({"version":"1","files":[],"blobs":null})", "invalid type for `blobs`"},
      {R"({"version":"1","files":[],"blobs":"true"})", "invalid type for `blobs`"},
      {R"({"version":"1","files":[],"chunks":null})", "invalid type for `chunks`"},
      {R"({"version":"1","files":[],"chunks":{"h":"x"}})", "chunks: missing field `s`"},
      {R"({"version":"1","files":[],"chunks":{"h":"x","s":-1}})", "chunks: invalid type for `s`"},
      {R"({"version":"1","files":[],"chunks":{"s":1}})", "chunks: missing field `h`"},
      {R"({"version":"1","version":"1","files":[]})", "duplicate key \"version\""},
      {R"({"version":"1","files":[{"p":"a","p":"b","s":1,"h":"x"}]})", "duplicate key \"p\""},
      {R"({"files":[]})", "missing field `version`"},
      {R"({"version":1,"files":[]})", "invalid type for `version`"},
      {R"({"version":null,"files":[]})", "invalid type for `version`"},
      {R"({"version":"1"})", "missing field `files`"},
      {R"({"version":"1","files":{}})", "invalid type for `files`"},
      {R"({"version":"1","files":[{"p":"a","s":1,"h":"x"},{"p":"b","s":1}]})", "files[1]: missing field `h`"},
      {R"({"version":"1","files":[{"s":1,"h":"x"}]})", "files[0]: missing field `p`"},
      {R"({"version":"1","files":[{"p":"a","h":"x"}]})", "files[0]: missing field `s`"},
      {R"({"version":"1","files":[{"p":7,"s":1,"h":"x"}]})", "files[0]: invalid type for `p`"},
      {R"({"version":"1","files":[{"p":"a","s":1,"h":null}]})", "files[0]: invalid type for `h`"},
      {R"({"version":"1","files":["a"]})", "files[0]: expected an object"},
      {R"(["version"])", "not a JSON object"},
      {"{\"version\":\"1\",\n\"files\":[}", "line 2"},
      {R"({"version":"1","files":[]} x)", "parse error"},
      {"\xEF\xBB\xBF{\"version\":\"1\",\"files\":[]}", "parse error"},
      {"", "parse error"},
  };
  for (const Case& c : cases) {
    Result<Manifest> m = decode_manifest(c.text);
    ASSERT_FALSE(m.ok()) << "accepted: " << c.text;
    EXPECT_NE(m.error().find(c.error_part), std::string::npos) << c.text << " -> " << m.error();
  }
}

// Signs with the openssl command line; nothing of the launcher's own code is involved. (A Linux
// program: the Windows build under Wine leaves these out.)
#if !defined(_WIN32)
std::string openssl_sign(const std::string& message, const std::string& digest = "-sha256") {
  TempDir dir;
  std::ofstream(dir.path() / "msg", std::ios::binary) << message;
  const std::string cmd = "openssl dgst " + digest + " -sign '" + (kKeys / "game_private.pem").string() + "' -out '" +
                          (dir.path() / "sig").string() + "' '" + (dir.path() / "msg").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return read_file(dir.path() / "sig");
}

TEST(ManifestSignatureTest, GoodSignaturesVerifyAndEveryDamageFails) {
  const std::string key = read_file(kKeys / "game_public_key.txt");
  const std::string key_trimmed(trim_ascii_space(key));
  const std::string message = "{\"version\":\"1.0.0\",\"files\":[]}\n";
  const std::string raw = openssl_sign(message);
  ASSERT_EQ(raw.size(), 384u);
  const std::string sig = base64_encode(raw);

  Result<std::string> ours = rsa_sign_pkcs1_sha256(read_file(kKeys / "game_private.pem"), message);
  ASSERT_TRUE(ours.ok()) << ours.error();
  EXPECT_EQ(*ours, raw);  // PKCS#1 v1.5 signing is deterministic

  std::optional<std::string> modulus = base64_decode_strict(key_trimmed);
  ASSERT_TRUE(modulus.has_value());
  ASSERT_EQ(modulus->size(), 384u);
  auto key_with = [&](std::string n) { return base64_encode(n); };
  std::string even = *modulus;
  even.back() = static_cast<char>(even.back() & ~1);
  std::string wrapped;
  for (size_t i = 0; i < sig.size(); i += 64) wrapped += sig.substr(i, 64) + "\n";
  std::string flipped_sig = raw;
  flipped_sig[100] = static_cast<char>(flipped_sig[100] ^ 0x01);
  std::string flipped_msg = message;
  flipped_msg[5] = static_cast<char>(flipped_msg[5] ^ 0x20);
  std::string too_big(513, '\xff');  // a 4104-bit odd modulus

  struct Case {
    const char* name;
    std::string message, sig_text, key_text;
    bool want;
  };
  const std::vector<Case> cases = {
      {"good", message, sig, key, true},
      {"trailing line break", message, sig + "\n", key, true},
      {"spaces and tabs around", message, " \t" + sig + "\r\n\t ", " " + key_trimmed + "\n\n", true},
      {"wrapped over lines", message, wrapped, key, false},
      {"flipped signature byte", message, base64_encode(flipped_sig), key, false},
      {"flipped message byte", flipped_msg, sig, key, false},
      {"byte-order mark before the message", "\xEF\xBB\xBF" + message, sig, key, false},
      {"message with a line end removed", message.substr(0, message.size() - 1), sig, key, false},
      {"signed with SHA-512", message, base64_encode(openssl_sign(message, "-sha512")), key, false},
      {"signature one byte short", message, base64_encode(raw.substr(1)), key, false},
      {"signature with a leading zero byte", message, base64_encode(std::string(1, '\0') + raw), key, false},
      {"signature equal to the modulus", message, base64_encode(*modulus), key, false},
      {"signature above the modulus", message, base64_encode(std::string(384, '\xff')), key, false},
      {"signature zero", message, base64_encode(std::string(384, '\0')), key, false},
      {"signature not base64", message, sig.substr(0, 100) + "*" + sig.substr(101), key, false},
      {"empty signature", message, "", key, false},
      {"short key", message, sig, key_trimmed.substr(0, 508), false},
      {"key cut in half", message, sig, key_trimmed.substr(0, 256), false},
      {"even modulus", message, sig, key_with(even), false},
      {"modulus 65537", message, sig, "AQAB", false},
      {"modulus 65535", message, sig, "//8=", false},
      {"modulus above 4096 bits", message, base64_encode(std::string(513, '\x01')), key_with(too_big), false},
      {"key with inner line break", message, sig, key_trimmed.substr(0, 256) + "\n" + key_trimmed.substr(256), false},
      {"empty key", message, sig, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verify_manifest_signature(c.message, c.sig_text, c.key_text), c.want) << c.name;
  }
}
#endif

}  // namespace
}  // namespace ombrax
