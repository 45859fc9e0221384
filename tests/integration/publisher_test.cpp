// ombrax-publish run as the maker runs it, on real folders; what it leaves in the publish tree.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>

#include "support/files.h"
#include "support/publish.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

struct ToolRun {
  int code = -1;
  std::string err;  // standard error
};

// Runs `ombrax-publish release GAME-DIR PUBLISH-ROOT` for "duskmarch" with the test key.
ToolRun release(const fs::path& game_dir, const fs::path& root, const std::string& version, bool blobs = false) {
  TempDir scratch;
  const fs::path err = scratch.path() / "stderr";
  const std::string cmd = "'" + kPublisher.string() + "' release '" + game_dir.string() + "' '" + root.string() +
                          "' --game duskmarch --version " + version + " --key '" + kGamePrivateKey.string() + "'" +
                          (blobs ? " --blobs" : "") + " >/dev/null 2>'" + err.string() + "'";
  const int rc = std::system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(err)};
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

}  // namespace
}  // namespace ombrax
