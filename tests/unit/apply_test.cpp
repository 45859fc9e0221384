#include "games/apply.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/processes.h"
#include "support/running_copy.h"
#include "support/temp_dir.h"
#include "util/crypto.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// The manifest the apply phase lists: its version, no entries.
Manifest listing(const std::string& version) {
  Manifest m;
  m.version = version;
  return m;
}

class Apply : public ::testing::Test {
 protected:
  fs::path install() const { return dir_.path() / "Game"; }
  fs::path dl() const { return install() / "_launcher" / "dl"; }
  fs::path cache_file() const { return install() / "_launcher" / "hashcache.json"; }

  PendingFile stage(const std::string& p, const std::string& content, fs::path rel) {
    const std::string h = sha256_hex(content);
    write_file(dl() / (h + ".part"), content);
    return PendingFile{p, h, content.size(), std::move(rel)};
  }

  TempDir dir_;
  HashCache cache_;
};

TEST_F(Apply, PlacesFilesRecordsThemAndWritesTheVersionLast) {
  write_file(install() / "keep.txt", "not in the manifest");
  write_file(install() / "bin" / "game", "old build");
  write_file(install() / "version.txt", "0.9\n");
  std::vector<PendingFile> pending = {stage("bin/game", "new build", fs::path("bin") / "game"),
                                      stage("data\\deep\\x.pak", "pak", fs::path("data") / "deep" / "x.pak")};
  for (char& c : pending[1].h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  cache_["gone/file"] = {1, 2, "3"};

  Status st = apply_pending(pending, install(), dl(), cache_, cache_file(), listing("1.0.0"));
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(read_file(install() / "bin" / "game"), "new build");
  EXPECT_EQ(read_file(install() / "data" / "deep" / "x.pak"), "pak");
  EXPECT_EQ(read_file(install() / "keep.txt"), "not in the manifest");
  EXPECT_EQ(read_file(install() / "version.txt"), "1.0.0");
  EXPECT_FALSE(fs::exists(dl()));
  EXPECT_FALSE(fs::exists(install() / "_launcher" / "version.txt.tmp"));

  HashCache saved = load_hash_cache(cache_file());
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved["data\\deep\\x.pak"].digest, sha256_hex("pak"));  // stored lower case
  EXPECT_EQ(saved["data\\deep\\x.pak"].size, 3u);
  EXPECT_EQ(saved["bin/game"].mtime, file_mtime_secs(install() / "bin" / "game"));
  EXPECT_EQ(saved.count("gone/file"), 1u);  // members are never removed
}

TEST_F(Apply, SharedDigestIsCopiedForEarlierRecordsAndMovedForTheLast) {
  std::vector<PendingFile> pending = {stage("a/same.dat", "shared", fs::path("a") / "same.dat"),
                                      stage("b/same.dat", "shared", fs::path("b") / "same.dat"),
                                      stage("c/same.dat", "shared", fs::path("c") / "same.dat")};
  ASSERT_TRUE(apply_pending(pending, install(), dl(), cache_, cache_file(), listing("2")).ok());
  for (const char* d : {"a", "b", "c"}) EXPECT_EQ(read_file(install() / d / "same.dat"), "shared") << d;
  EXPECT_FALSE(fs::exists(dl()));
}

// A job whose install folder was removed under it (by hand, or by an uninstall that took no lock)
// fails and makes nothing again: no folder, and above all no "version.txt" for missing files.
TEST_F(Apply, FolderGoneUnderTheJobFailsWithoutMakingItAgain) {
  for (bool with_pending : {false, true}) {
    std::vector<PendingFile> pending;
    if (with_pending) pending.push_back(stage("bin/game", "new build", fs::path("bin") / "game"));
    fs::remove_all(install());
    Status st = apply_pending(pending, install(), dl(), cache_, cache_file(), listing("1.0.0"));
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "설치 폴더가 사라졌어요. 다시 설치해 주세요");
    EXPECT_FALSE(fs::exists(install())) << with_pending;
  }
}

// With nothing placed the cache is as the check left it (and wrote it when it changed): its file is
// not written again.
TEST_F(Apply, EmptyListStillWritesTheVersion) {
  fs::create_directories(dl());
  ASSERT_TRUE(apply_pending({}, install(), dl(), cache_, cache_file(), listing("3.1 beta")).ok());
  EXPECT_EQ(read_file(install() / "version.txt"), "3.1 beta");
  EXPECT_FALSE(fs::exists(cache_file()));
}

TEST_F(Apply, FailuresLeaveTheOldVersion) {
  write_file(install() / "version.txt", "old");
  struct Case {
    const char* name;
    std::function<std::vector<PendingFile>()> setup;
    std::string prefix;
  };
  const Case cases[] = {
      {"staging file missing",
       [&] {
         PendingFile f = stage("x", "x", "x");
         fs::remove(dl() / (f.h + ".part"));
         return std::vector<PendingFile>{f};
       },
       "파일을 옮길 수 없어요: "},
      {"folder blocked by a file",
       [&] {
         write_file(install() / "blocker", "file where a folder should be");
         return std::vector<PendingFile>{stage("blocker/y", "y", fs::path("blocker") / "y")};
       },
       ""},
  };
  for (const Case& c : cases) {
    std::vector<PendingFile> pending = c.setup();
    Status st = apply_pending(pending, install(), dl(), cache_, cache_file(), listing("new"));
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().rfind(c.prefix, 0), 0u) << c.name << ": " << st.error();
    EXPECT_GT(st.error().size(), c.prefix.size()) << c.name;
    EXPECT_EQ(read_file(install() / "version.txt"), "old") << c.name;
  }
}

TEST_F(Apply, RunningGameStopsTheApplyBeforeAnythingMoves) {
  write_file(install() / "version.txt", "old");
  RunningCopy game(install() / "bin" / "game");
  std::vector<PendingFile> pending = {stage("data/a", "aaa", fs::path("data") / "a"),
                                      stage("bin/game", "new build", fs::path("bin") / "game")};
  Status st = apply_pending(pending, install(), dl(), cache_, cache_file(), listing("new"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "game_running");
  EXPECT_FALSE(fs::exists(install() / "data" / "a"));
  EXPECT_EQ(read_file(install() / "version.txt"), "old");
  EXPECT_TRUE(fs::exists(dl() / (pending[0].h + ".part")));  // staged files stay for the next job
}

TEST(Processes, ListingFindsThisProcessAndInsideIsByComponent) {
  bool found = false;
  for (const platform::ProcessInfo& p : platform::list_processes()) {
    if (p.pid == getpid()) found = p.exe == fs::canonical("/proc/self/exe");
  }
  EXPECT_TRUE(found);
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {{"/a/b/c", "/a/b", true},  {"/a/b", "/a/b/", true},   {"/a/bc/d", "/a/b", false},
                        {"/a/b/../c", "/a/b", false}, {"/a", "/a/b", false}, {"/a/b/./x", "/a/b", true}};
  for (const Case& c : cases) EXPECT_EQ(platform::path_is_inside(c.path, c.folder), c.inside) << c.path;
}

}  // namespace
}  // namespace ombrax
