// ombrax-publish run as the maker runs it, on real folders; what it leaves in the publish tree.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>

#include "games/catalogue.h"
#include "games/manifest.h"
#include "support/files.h"
#include "support/publish.h"
#include "support/temp_dir.h"
#include "shell/self_update.h"
#include "util/json.h"
#include "util/minisign.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

struct ToolRun {
  int code = -1;
  std::string err;  // standard error
};

// Runs ombrax-publish with `args`, each passed as one word.
ToolRun run_publisher(const std::vector<std::string>& args) {
  TempDir scratch;
  const fs::path err = scratch.path() / "stderr";
  std::string cmd = "'" + kPublisher.string() + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " >/dev/null 2>'" + err.string() + "'";
  const int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(err)};
}

// Runs `ombrax-publish release GAME-DIR PUBLISH-ROOT` for "duskmarch" with the test key unless
// `extra` names another; `extra` comes first and so wins.
ToolRun release(const fs::path& game_dir, const fs::path& root, const std::string& version, bool blobs = false,
                const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"release", game_dir.string(), root.string(), "--game", "duskmarch",
                                   "--version", version};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"--key", kGamePrivateKey.string()});
  if (blobs) args.push_back("--blobs");
  return run_publisher(args);
}

std::vector<std::string> manifest_paths(const fs::path& manifest) {
  std::vector<std::string> out;
  Result<Json> m = parse_json(read_file(manifest));
  if (!m) return out;
  for (const Json& f : (*m)["files"]) out.push_back(f["p"].get<std::string>());
  return out;
}

class PublisherRelease : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(kPublisher)) << "build the ombrax-publish target first"; }
  fs::path game() const { return work_.path() / "game"; }
  fs::path root() const { return work_.path() / "publish"; }
  TempDir work_;
};

// The manifest has no notion of links: publishing one would list its target under the target's own
// name (the link's name missing), skip a linked folder's files, or copy a file from outside the
// folder. Each is refused, and nothing is announced.
TEST_F(PublisherRelease, SymbolicLinksAreRefusedAndNothingIsAnnounced) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"link to a file beside it",
       [&] {
         write_file(game() / "lib" / "libglaive.so.1", "ELF lib");
         fs::create_symlink("libglaive.so.1", game() / "lib" / "libglaive.so");
       }},
      {"link to a folder inside",
       [&] {
         write_file(game() / "shared" / "a.pak", "pak");
         fs::create_symlink("shared", game() / "data");
       }},
      {"link to a file outside",
       [&] {
         write_file(work_.path() / "private.pem", "secret");
         fs::create_symlink(work_.path() / "private.pem", game() / "notes.txt");
       }},
      {"link to itself", [&] { fs::create_symlink("loop", game() / "loop"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(game());
    fs::remove_all(root());
    write_file(game() / "GlaiveRun.exe", "MZ game");
    c.arrange();
    const ToolRun r = release(game(), root(), "1.0.0");
    EXPECT_NE(r.code, 0) << ::testing::PrintToString(
        manifest_paths(root() / "duskmarch" / "1.0.0" / "manifest.json"));
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(root() / "duskmarch" / "latest.json"));
  }
}

// A game folder made on Linux may hold names Windows cannot: a device name, a trailing dot or
// space, or two names of one file there. Such a release could never install on Windows and launchers
// refuse it on every system, so it is never published.
TEST_F(PublisherRelease, NamesWindowsReservesOrFoldsAreRefused) {
  struct Case {
    std::vector<std::string> names;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"aux.txt"}, "device"},
      {{"data/LPT1.log"}, "device"},
      {{"readme. "}, "dot or a space"},
      {{"what?.txt"}, "character"},
      {{"Été.pak", "été.pak"}, "one file"},
      {{"Data/x.pak", "data"}, "one file"},
      {{"_Launcher/hashcache.json"}, "launcher would refuse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.back());
    fs::remove_all(game());
    fs::remove_all(root());
    write_file(game() / "GlaiveRun.exe", "MZ game");
    for (const std::string& n : c.names) write_file(game() / n, "content of " + n);
    const ToolRun r = release(game(), root(), "1.0.0");
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(root() / "duskmarch" / "1.0.0" / "manifest.json"));
  }
}

// Players who installed a version keep it for as long as it stays the latest, and one that was
// announced stays in caches and mirrors: its files and manifest never change under them. Running
// the same release again (a script re-run, a forgotten version bump) is refused; a release that
// stopped before its manifest was written may still be finished.
TEST_F(PublisherRelease, APublishedVersionIsNeverWrittenAgain) {
  for (bool blobs : {false, true}) {
    SCOPED_TRACE(blobs ? "blobs" : "files");
    fs::remove_all(root());
    write_file(game() / "GlaiveRun.exe", "MZ first build");
    ASSERT_EQ(release(game(), root(), "1.0.0", blobs).code, 0);
    const fs::path version_dir = root() / "duskmarch" / "1.0.0";
    const std::string manifest = read_file(version_dir / "manifest.json");
    const std::string sig = read_file(version_dir / "manifest.sig");

    write_file(game() / "GlaiveRun.exe", "MZ second build");
    const ToolRun again = release(game(), root(), "1.0.0", blobs);
    EXPECT_NE(again.code, 0);
    EXPECT_NE(again.err.find("already published"), std::string::npos) << again.err;
    EXPECT_EQ(read_file(version_dir / "manifest.json"), manifest);
    EXPECT_EQ(read_file(version_dir / "manifest.sig"), sig);
    if (!blobs) {
      EXPECT_EQ(read_file(version_dir / "files" / "GlaiveRun.exe"), "MZ first build");
    }

    // Interrupted before the manifest: the next run completes it.
    ASSERT_EQ(release(game(), root(), "1.0.1", blobs).code, 0);
    fs::remove(root() / "duskmarch" / "1.0.1" / "manifest.json");
    fs::remove(root() / "duskmarch" / "1.0.1" / "manifest.sig");
    EXPECT_EQ(release(game(), root(), "1.0.1", blobs).code, 0);
    EXPECT_TRUE(fs::exists(root() / "duskmarch" / "1.0.1" / "manifest.sig"));
  }
}

// Launchers check a manifest with the game key of their build. A release signed with another key
// (one made anew, the wrong file) would be announced and refused by every one of them: it is
// refused here before anything is written, unless the key it is meant for is named.
TEST_F(PublisherRelease, AKeyTheLaunchersDoNotTrustIsRefusedUnlessNamed) {
  const fs::path keys = work_.path() / "keys";
  const std::string keygen = "'" + kPublisher.string() + "' keygen '" + keys.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(keygen.c_str()), 0);
  const std::string private_key = (keys / "game_private.pem").string();
  const std::string public_key = (keys / "game_public_key.txt").string();
  write_file(game() / "GlaiveRun.exe", "MZ game");

  const ToolRun r = release(game(), root(), "1.0.0", false, {"--key", private_key});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("--public-key"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(root() / "duskmarch"));

  const ToolRun named =
      release(game(), root(), "1.0.0", false, {"--key", private_key, "--public-key", public_key});
  ASSERT_EQ(named.code, 0) << named.err;
  const fs::path version_dir = root() / "duskmarch" / "1.0.0";
  const std::string manifest = read_file(version_dir / "manifest.json");
  const std::string sig = read_file(version_dir / "manifest.sig");
  EXPECT_TRUE(verify_manifest_signature(manifest, sig, read_file(public_key)));
  EXPECT_FALSE(verify_manifest_signature(manifest, sig, find_game("duskmarch")->public_key));
}

const fs::path kKeys = fs::path(OMBRAX_SOURCE_DIR) / "tests" / "keys";

// Runs `ombrax-publish launcher PACKAGE PUBLISH-ROOT --version V` with the test update key unless
// `extra` names another; `extra` comes first and so wins.
ToolRun publish_launcher(const fs::path& package, const fs::path& root, const std::string& version,
                         const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"launcher", package.string(), root.string(), "--version", version};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"--key", (kKeys / "update.key").string(), "--base-url", "https://patch.example.com"});
  return run_publisher(args);
}

class PublisherLauncher : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(kPublisher)) << "build the ombrax-publish target first"; }

  fs::path root() const { return work_.path() / "publish"; }

  // A package file named like the real one, in a folder of its own.
  fs::path package(const std::string& folder, const std::string& bytes) const {
    const fs::path p = work_.path() / folder / "ombrax-launcher";
    write_file(p, bytes);
    return p;
  }

  // Whether the feed's entry for `target` offers a file that its signature verifies, as a launcher
  // of that target would check it.
  ::testing::AssertionResult entry_verifies(const std::string& target) const {
    Result<Json> feed = parse_json(read_file(root() / "launcher" / "latest.json"));
    if (!feed || !(*feed)["platforms"].contains(target)) return ::testing::AssertionFailure() << "no entry";
    const Json& entry = (*feed)["platforms"][target];
    const std::string url = entry["url"];
    const std::string prefix = "https://patch.example.com/";
    if (url.rfind(prefix, 0) != 0) return ::testing::AssertionFailure() << url;
    Result<std::string> sig_text = decode_base64_strict(entry["signature"].get<std::string>());
    Result<MinisignPublicKey> key = parse_minisign_public_key(read_file(kKeys / "update.pub"));
    if (!sig_text || !key) return ::testing::AssertionFailure() << "undecodable signature or key";
    Result<MinisignSignature> sig = parse_minisign_signature(*sig_text);
    if (!sig) return ::testing::AssertionFailure() << sig.error();
    Status st = verify_minisign_file(*key, *sig, root() / url.substr(prefix.size()));
    if (!st) return ::testing::AssertionFailure() << st.error();
    return ::testing::AssertionSuccess();
  }

  TempDir work_;
};

// A publish that fails after the package was copied must not leave the version already in the feed
// offering bytes its signature does not cover: every launcher would then refuse the update.
TEST_F(PublisherLauncher, AFailedPublishLeavesThePublishedVersionAsItWas) {
  const fs::path other_key = work_.path() / "other.key", other_pub = work_.path() / "other.pub";
  ASSERT_EQ(std::system(("minisign -G -W -p '" + other_pub.string() + "' -s '" + other_key.string() +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"minisign cannot sign", {"--key", (work_.path() / "missing.key").string()}},
      {"signed with a key the launcher does not trust", {"--key", other_key.string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root());
    ASSERT_EQ(publish_launcher(package("good", "#!/bin/sh\necho 0.5.0\n"), root(), "0.5.0").code, 0);
    ASSERT_TRUE(entry_verifies(update_target()));
    const ToolRun r =
        publish_launcher(package("rebuilt", "#!/bin/sh\necho 0.5.0 rebuilt\n"), root(), "0.5.0", c.extra);
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(entry_verifies(update_target()));
  }
}

// Two targets of one version share the version's folder: a second package of the same file name
// but other bytes would replace the first target's file under its feed entry.
TEST_F(PublisherLauncher, TargetsOfOneVersionNeverShareAFileWithOtherBytes) {
  const fs::path x86 = package("x86", "#!/bin/sh\necho 0.5.0 x86_64\n");
  const fs::path arm = package("arm", "#!/bin/sh\necho 0.5.0 aarch64\n");
  ASSERT_EQ(publish_launcher(x86, root(), "0.5.0", {"--target", "linux-x86_64"}).code, 0);
  const ToolRun r = publish_launcher(arm, root(), "0.5.0", {"--target", "linux-aarch64"});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("linux-x86_64"), std::string::npos) << r.err;
  EXPECT_TRUE(entry_verifies("linux-x86_64"));

  // The same bytes for another target, or a package of its own name, are fine.
  EXPECT_EQ(publish_launcher(x86, root(), "0.5.0", {"--target", "linux-x86_64-v2"}).code, 0);
  const fs::path arm_named = work_.path() / "arm" / "ombrax-launcher-aarch64";
  fs::copy_file(arm, arm_named);
  EXPECT_EQ(publish_launcher(arm_named, root(), "0.5.0", {"--target", "linux-aarch64"}).code, 0);
  for (const char* target : {"linux-x86_64", "linux-x86_64-v2", "linux-aarch64"}) {
    EXPECT_TRUE(entry_verifies(target)) << target;
  }
}

// The feed is replaced whatever was there before; one the tool did not write is no reason to stop.
TEST_F(PublisherLauncher, AFeedOfAnyOtherShapeIsReplaced) {
  const char* const feeds[] = {
      R"({"version": 5, "platforms": {}})",
      R"({"version": ["0.5.0"]})",
      R"({"version": "0.5.0", "platforms": [1, 2]})",
      R"([])",
      "not a feed",
  };
  const fs::path launcher = package("good", "#!/bin/sh\necho 0.5.0\n");
  for (const char* old : feeds) {
    SCOPED_TRACE(old);
    fs::remove_all(root());
    write_file(root() / "launcher" / "latest.json", old);
    const ToolRun r = publish_launcher(launcher, root(), "0.5.0");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(entry_verifies(update_target()));
  }
}


// Names up to the file system's limit of 255 bytes publish, both by path and as blobs, and the
// manifest is written compact (every job reads it whole).
TEST_F(PublisherRelease, LongestNamesPublishAndTheManifestIsCompact) {
  const std::string longest(255, 'n');
  const std::string korean = [] {
    std::string k;
    while (k.size() + 3 <= 255) k += "가";  // 85 characters of 3 bytes
    return k;
  }();
  write_file(game() / longest, "long");
  write_file(game() / "data" / korean, "korean");
  for (bool blobs : {false, true}) {
    SCOPED_TRACE(blobs);
    const std::string version = blobs ? "1.1" : "1.0";
    ToolRun r = release(game(), root(), version, blobs);
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path version_dir = root() / "duskmarch" / version;
    EXPECT_EQ(manifest_paths(version_dir / "manifest.json"), (std::vector<std::string>{"data/" + korean, longest}));
    if (!blobs) {
      EXPECT_EQ(read_file(version_dir / "files" / longest), "long");
    }
    const std::string text = read_file(version_dir / "manifest.json");
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
    for (const auto& e : fs::recursive_directory_iterator(root())) {
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
  }
}

}  // namespace
}  // namespace ombrax
