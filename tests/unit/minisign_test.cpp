#include <gtest/gtest.h>
#include <sodium.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/temp_dir.h"
#include "util/minisign.h"
#include "support/files.h"
#include "util/crypto.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

const fs::path kKeys = fs::path(OMBRAX_SOURCE_DIR) / "tests" / "keys";

void run(const std::string& command) { ASSERT_EQ(std::system((command + " </dev/null >/dev/null").c_str()), 0) << command; }

// Signs a file with the minisign tool; `legacy` signs the bytes themselves, else their digest.
std::string sign(const fs::path& secret_key, const fs::path& file, bool legacy, const std::string& comment) {
  const fs::path sig = file.string() + ".minisig";
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + secret_key.string() + "' -m '" + file.string() +
      "' -x '" + sig.string() + "' -t '" + comment + "'");
  return read_file(sig);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Rewrites the signature line's binary form (algorithm, key id, signature) and re-encodes it.
std::string edit_signature_line(const std::string& text, const std::function<void(std::string&)>& edit) {
  std::vector<std::string> lines = lines_of(text);
  std::string raw = *decode_base64_strict(lines[1]);
  edit(raw);
  lines[1] = base64_encode(raw);
  return join_lines(lines);
}

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "ombrax-launcher";
    write_file(file_, "#!/bin/sh\necho 0.5.0\n" + std::string(100000, 'x'));
    std::string configured = read_file(kKeys / "update_public_key.txt");
    while (!configured.empty() && std::isspace(static_cast<unsigned char>(configured.back()))) configured.pop_back();
    ASSERT_EQ(configured.size(), 152u);
    key_ = *decode_minisign_public_key(configured);
  }

  Status verify(const std::string& sig_text) {
    Result<MinisignSignature> sig = parse_minisign_signature(sig_text);
    if (!sig) return Err{sig.error()};
    Status in_memory = verify_minisign(key_, *sig, read_file(file_));
    Status from_file = verify_minisign_file(key_, *sig, file_);
    EXPECT_EQ(in_memory.ok(), from_file.ok());
    return in_memory;
  }

  TempDir dir_;
  fs::path file_;
  MinisignPublicKey key_;
};

TEST_F(MinisignTest, ConfiguredKeyIsTheBase64OfThePublicKeyFile) {
  Result<MinisignPublicKey> from_file = parse_minisign_public_key(read_file(kKeys / "update.pub"));
  ASSERT_TRUE(from_file.ok()) << from_file.error();
  EXPECT_EQ(from_file->key_id, key_.key_id);
  EXPECT_EQ(from_file->key, key_.key);

  const std::string pub = read_file(kKeys / "update.pub");
  for (std::string bad : {std::string(""), base64_encode("just one line\n"), base64_encode(pub) + "=", base64_encode(pub) + "\n",
                          " " + base64_encode(pub), base64_encode("untrusted comment: x\nRWQ=\n"),
                          base64_encode(pub).substr(0, 100)}) {
    EXPECT_FALSE(decode_minisign_public_key(bad).ok()) << bad;
  }
}

TEST_F(MinisignTest, SignaturesFromTheToolVerify) {
  for (bool legacy : {true, false}) {
    const std::string text = sign(kKeys / "update.key", file_, legacy, "timestamp:1 file:ombrax-launcher");
    Result<MinisignSignature> sig = parse_minisign_signature(text);
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1 file:ombrax-launcher");
    Status st = verify(text);
    EXPECT_TRUE(st.ok()) << (legacy ? "legacy: " : "pre-hashed: ") << st.error();

    // Windows line ends and a missing final line end are the same signature.
    std::string crlf;
    for (const auto& l : lines_of(text)) crlf += l + "\r\n";
    EXPECT_TRUE(verify(crlf).ok());
    EXPECT_TRUE(verify(text.substr(0, text.size() - 1)).ok());
  }
}

TEST_F(MinisignTest, TamperingIsRefused) {
  TempDir other;
  run("minisign -G -W -p '" + (other.path() / "k.pub").string() + "' -s '" + (other.path() / "k.key").string() + "'");
  const fs::path other_key = other.path() / "k.key";

  struct Case {
    const char* name;
    bool legacy;
    std::function<std::string(const std::string& sig)> tamper;  // may also change the file
  };
  const std::string original = read_file(file_);
  const std::vector<Case> cases = {
      {"flipped byte in the file", false, [&](const std::string& s) {
         std::string bytes = original;
         bytes[5000] ^= 0x01;
         write_file(file_, bytes);
         return s;
       }},
      {"flipped byte in the file (legacy)", true, [&](const std::string& s) {
         std::string bytes = original;
         bytes[bytes.size() - 1] ^= 0x40;
         write_file(file_, bytes);
         return s;
       }},
      {"file cut short", false, [&](const std::string& s) {
         write_file(file_, original.substr(0, original.size() - 1));
         return s;
       }},
      {"another key's signature", false, [&](const std::string&) { return sign(other_key, file_, false, "x"); }},
      {"another key's signature under our key id", false, [&](const std::string& s) {
         const std::string our_id = decode_base64_strict(lines_of(s)[1])->substr(2, 8);
         return edit_signature_line(sign(other_key, file_, false, "x"),
                                    [&](std::string& raw) { raw.replace(2, 8, our_id); });
       }},
      {"trusted comment edited after signing", false, [&](const std::string& s) {
         std::vector<std::string> lines = lines_of(s);
         lines[2] = "trusted comment: timestamp:2 file:ombrax-launcher";
         return join_lines(lines);
       }},
      {"legacy marker on a pre-hashed signature", false, [&](const std::string& s) {
         return edit_signature_line(s, [](std::string& raw) { raw[1] = 'd'; });
       }},
      {"pre-hashed marker on a legacy signature", true, [&](const std::string& s) {
         return edit_signature_line(s, [](std::string& raw) { raw[1] = 'D'; });
       }},
      {"unknown algorithm", false, [&](const std::string& s) {
         return edit_signature_line(s, [](std::string& raw) { raw[1] = 'X'; });
       }},
      {"flipped bit in the signature", false, [&](const std::string& s) {
         return edit_signature_line(s, [](std::string& raw) { raw[40] ^= 0x01; });
       }},
      {"truncated to three lines", false, [&](const std::string& s) {
         std::vector<std::string> lines = lines_of(s);
         lines.pop_back();
         return join_lines(lines);
       }},
      {"global signature cut short", false, [&](const std::string& s) { return s.substr(0, s.size() - 10) + "\n"; }},
      {"signature line cut short", false, [&](const std::string& s) {
         std::vector<std::string> lines = lines_of(s);
         lines[1] = lines[1].substr(0, 96);
         return join_lines(lines);
       }},
      {"trailing garbage after the signature line", false, [&](const std::string& s) {
         std::vector<std::string> lines = lines_of(s);
         lines[1] += "AAAA";
         return join_lines(lines);
       }},
      {"extra line", false, [&](const std::string& s) { return s + "untrusted comment: more\n"; }},
      {"no trusted comment label", false, [&](const std::string& s) {
         std::vector<std::string> lines = lines_of(s);
         lines[2] = lines[2].substr(8);
         return join_lines(lines);
       }},
      {"empty", false, [&](const std::string&) { return std::string(); }},
  };
  for (const Case& c : cases) {
    write_file(file_, original);
    const std::string good = sign(kKeys / "update.key", file_, c.legacy, "timestamp:1 file:ombrax-launcher");
    ASSERT_TRUE(verify(good).ok()) << c.name;
    EXPECT_FALSE(verify(c.tamper(good)).ok()) << c.name;
  }
}

}  // namespace
}  // namespace ombrax
