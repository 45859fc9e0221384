#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "games/download.h"
#include "games/manifest.h"
#include "games/status.h"
#include "support/devserver.h"
#include "support/files.h"
#include "support/publish.h"
#include "support/temp_dir.h"
#include "util/crypto.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

std::string sign(const std::string& bytes) {
  Result<std::string> sig = rsa_sign_pkcs1_sha256(read_file(kGamePrivateKey), bytes);
  EXPECT_TRUE(sig.ok()) << sig.error();
  return sig ? base64_encode(*sig) + "\n" : "";
}

int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

class ManifestFetchTest : public DevServerTest {
 protected:
  void SetUp() override {
    DevServerTest::SetUp();
    fs::remove_all(server_->publish_root() / "duskmarch");
    game_ = *find_game("duskmarch");
    client_ = *make_patch_client();
  }

  fs::path version_dir(const std::string& v) const { return server_->publish_root() / "duskmarch" / v; }

  // Places a manifest and a signature of exactly these bytes under version v.
  void place(const std::string& v, const std::string& manifest, const std::optional<std::string>& sig) {
    write_file(version_dir(v) / "manifest.json", manifest);
    if (sig) write_file(version_dir(v) / "manifest.sig", *sig);
  }

  Game game_;
  HttpClient client_;
};

TEST_F(ManifestFetchTest, PublishedReleasesVerifyAndListTheirFiles) {
  ASSERT_TRUE(fs::exists(kPublisher)) << "build the ombrax-publish target first";
  TempDir game_dir;
  write_file(game_dir.path() / "GlaiveRun.exe", "MZ game");
  write_file(game_dir.path() / "data" / "b.pak", std::string(100000, 'b'));
  write_file(game_dir.path() / "data" / "a.pak", "");
  write_file(game_dir.path() / "Data" / "copy.pak", std::string(100000, 'b'));

  for (bool blobs : {false, true}) {
    SCOPED_TRACE(blobs ? "blobs" : "files");
    const std::string version = blobs ? "2.0.0+b" : "1.0.0";
    ASSERT_NO_FATAL_FAILURE(publish_folder(*server_, game_dir.path(), version, blobs));

    Result<std::string> latest = fetch_latest_version(client_, game_);
    ASSERT_TRUE(latest.ok()) << latest.error();
    EXPECT_EQ(*latest, version);
    Result<FetchedManifest> f = fetch_manifest(client_, game_, *latest);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f->version_base_url, game_.patch_root + "/" + version);
    EXPECT_EQ(f->manifest.version, version);
    EXPECT_EQ(f->manifest.blobs, blobs);
    std::vector<std::string> paths;
    for (const FileEntry& e : f->manifest.files) paths.push_back(e.p);
    EXPECT_EQ(paths, (std::vector<std::string>{"Data/copy.pak", "GlaiveRun.exe", "data/a.pak", "data/b.pak"}));
    for (const FileEntry& e : f->manifest.files) {
      const std::string content = read_file(game_dir.path() / e.p);
      EXPECT_EQ(e.s, content.size()) << e.p;
      EXPECT_EQ(e.h, sha256_hex(content)) << e.p;
      const fs::path served = blobs ? server_->publish_root() / "duskmarch" / "blobs" / e.h
                                    : version_dir(version) / "files" / e.p;
      EXPECT_EQ(read_file(served), content) << served;
    }
  }
}

TEST_F(ManifestFetchTest, PublisherKeygenMakesAKeyThePublisherSignsWith) {
  const std::string publisher = kPublisher.string();
  TempDir out;
  ASSERT_EQ(run("'" + publisher + "' keygen '" + out.path().string() + "' > '" + (out.path() / "stdout").string() +
                "' 2>/dev/null"),
            0);
  const std::string printed = read_file(out.path() / "stdout");
  EXPECT_EQ(printed, read_file(out.path() / "game_public_key.txt"));
  EXPECT_EQ(printed.size(), 513u);  // 512 base64 characters and a line end
  EXPECT_EQ(fs::status(out.path() / "game_private.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string manifest = R"({"version":"1","files":[]})";
  Result<std::string> sig = rsa_sign_pkcs1_sha256(read_file(out.path() / "game_private.pem"), manifest);
  ASSERT_TRUE(sig.ok()) << sig.error();
  EXPECT_TRUE(verify_manifest_signature(manifest, base64_encode(*sig), printed));
  EXPECT_FALSE(verify_manifest_signature(manifest, base64_encode(*sig), game_.public_key));
  // An existing private key is never overwritten.
  EXPECT_NE(run("'" + publisher + "' keygen '" + out.path().string() + "' > /dev/null 2>&1"), 0);
}

TEST_F(ManifestFetchTest, EachFailureEndsWithItsOwnMessageInOrder) {
  const std::string good = R"({"version":"1.0.0","files":[{"p":"a.bin","s":3,"h":")" + sha256_hex("abc") + R"("}]})";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;  // exact, or a prefix when it ends with ": "
  };
  const std::string base = "/duskmarch/1.0.0";
  const std::vector<Case> cases = {
      {"manifest missing", [] {}, "HTTP 404 ("},
      {"manifest 500 before anything else",
       [&] {
         place("1.0.0", good, std::nullopt);
         server_->control(false, "/_control/fault", Json{{"path", base + "/manifest.json"}, {"kind", "status"}, {"status", 500}});
       },
       "HTTP 500 ("},
      {"manifest broken off", [&] {
         place("1.0.0", good, sign(good));
         server_->control(false, "/_control/fault", Json{{"path", base + "/manifest.json"}, {"kind", "truncate"}, {"bytes", 10}});
       },
       "파일 목록을 읽을 수 없어요: "},
      // Unsigned bodies are read only up to a size limit, and one that stops sending ends the fetch.
      {"manifest without end", [&] {
         place("1.0.0", good, sign(good));
         server_->control(false, "/_control/fault", Json{{"path", base + "/manifest.json"}, {"kind", "endless"}});
       },
       "파일이 너무 커요: manifest.json"},
      {"manifest that stops sending", [&] {
         place("1.0.0", good, sign(good));
         server_->control(false, "/_control/fault",
                          Json{{"path", base + "/manifest.json"}, {"kind", "stall"}, {"seconds", 60}});
       },
       "파일 목록을 읽을 수 없어요: "},
      {"signature without end", [&] {
         place("1.0.0", good, sign(good));
         server_->control(false, "/_control/fault", Json{{"path", base + "/manifest.sig"}, {"kind", "endless"}});
       },
       "파일이 너무 커요: manifest.sig"},
      {"signature that stops sending", [&] {
         place("1.0.0", good, sign(good));
         server_->control(false, "/_control/fault",
                          Json{{"path", base + "/manifest.sig"}, {"kind", "stall"}, {"seconds", 60}});
       },
       ""},
      {"signature missing", [&] { place("1.0.0", good, std::nullopt); }, "업데이트 서명 파일이 없어요"},
      {"signature connection closed", [&] {
         place("1.0.0", good, sign(good));
         server_->control(false, "/_control/fault", Json{{"path", base + "/manifest.sig"}, {"kind", "close"}});
       },
       ""},
      {"signature of other bytes", [&] { place("1.0.0", good, sign(good + " ")); },
       "업데이트 파일의 서명이 맞지 않아요. 잠시 뒤 다시 시도해 주세요."},
      {"signature not base64", [&] { place("1.0.0", good, "not a signature"); },
       "업데이트 파일의 서명이 맞지 않아요. 잠시 뒤 다시 시도해 주세요."},
      {"broken document under another one's signature",
       [&] { place("1.0.0", "{\"version\":", sign(good)); },
       "업데이트 파일의 서명이 맞지 않아요. 잠시 뒤 다시 시도해 주세요."},
      {"damaged but signed", [&] {
         const std::string bad = R"({"version":"1.0.0","files":[{"p":"a.bin","h":"00"}]})";
         place("1.0.0", bad, sign(bad));
       },
       "파일 목록을 읽을 수 없어요: files[0]: missing field `s`"},
      {"signed syntax error names line and column", [&] {
         const std::string bad = "{\"version\":\"1.0.0\",\n\"files\":[,]}";
         place("1.0.0", bad, sign(bad));
       },
       "파일 목록을 읽을 수 없어요: "},
      {"version differs by a trailing blank", [&] {
         const std::string m = R"({"version":"1.0.0 ","files":[]})";
         place("1.0.0", m, sign(m));
       },
       "업데이트 파일 목록의 버전이 맞지 않아요."},
      {"digest that could climb out of the staging folder", [&] {
         const std::string m = R"({"version":"1.0.0","files":[{"p":"ok","s":0,"h":")" + sha256_hex("") +
                               R"("},{"p":"x/evil","s":1,"h":"../../../../etc/passwd"}]})";
         place("1.0.0", m, sign(m));
       },
       "잘못된 해시가 있어요: x/evil"},
      {"two names of one file on Windows (case and separator differ)", [&] {
         const std::string h = sha256_hex("");
         const std::string m = R"({"version":"1.0.0","files":[{"p":"data/a.bin","s":0,"h":")" + h +
                               R"("},{"p":"Data\\A.BIN","s":0,"h":")" + h + R"("}]})";
         place("1.0.0", m, sign(m));
       },
       "파일 목록에 같은 파일이 두 번 있어요: Data\\A.BIN"},
      {"good", [&] { place("1.0.0", good, sign(good)); }, "ok"},
  };
  // Short enough that the stalling cases end quickly; the limit itself is the downloads' own.
  set_stall_timeout_for_testing(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_server();
    fs::remove_all(server_->publish_root() / "duskmarch");
    c.arrange();
    Result<FetchedManifest> f = fetch_manifest(client_, game_, "1.0.0");
    if (c.message == "ok") {
      ASSERT_TRUE(f.ok()) << f.error();
      ASSERT_EQ(f->manifest.files.size(), 1u);
      EXPECT_EQ(f->manifest.files[0].h, sha256_hex("abc"));
      continue;
    }
    ASSERT_FALSE(f.ok());
    const std::string& e = f.error();
    if (c.message.empty()) {
      // A transport failure is the client's own text, not the missing-signature message.
      EXPECT_NE(e, "업데이트 서명 파일이 없어요");
      EXPECT_FALSE(e.empty());
    } else if (c.message.back() == ' ' || c.message.back() == '(') {
      EXPECT_EQ(e.rfind(c.message, 0), 0u) << e;
      EXPECT_GT(e.size(), c.message.size()) << e;
    } else {
      EXPECT_EQ(e, c.message);
    }
  }
  set_stall_timeout_for_testing(30);
}

TEST_F(ManifestFetchTest, SignedBytesAreTheRawBodyAndTheVersionGoesInUnescaped) {
  // A byte-order mark signed along with the document passes the signature and then fails as JSON.
  const std::string bom = "\xEF\xBB\xBF{\"version\":\"1.0.0\",\"files\":[]}";
  place("1.0.0", bom, sign(bom));
  Result<FetchedManifest> f = fetch_manifest(client_, game_, "1.0.0");
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().rfind("파일 목록을 읽을 수 없어요: ", 0), 0u) << f.error();

  reset_server();
  const std::string m = R"({"version":"v%41","files":[]})";
  // The server decodes "%41" once, so the folder is "vA"; the launcher must not escape the "%".
  write_file(version_dir("vA") / "manifest.json", m);
  write_file(version_dir("vA") / "manifest.sig", sign(m));
  f = fetch_manifest(client_, game_, "v%41");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->version_base_url, game_.patch_root + "/v%41");
  Json log = server_->control(false, "/_control/log", Json::object());
  EXPECT_EQ(log, (Json{"/duskmarch/v%41/manifest.json", "/duskmarch/v%41/manifest.sig"}));
}

}  // namespace
}  // namespace ombrax
