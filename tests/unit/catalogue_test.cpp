#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "games/catalogue.h"
#include "shell/cli_app.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("LOCALAPPDATA", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("LOCALAPPDATA"); }
  void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  TempDir dir_;
};

TEST_F(CatalogueTest, ListGamesSendsSixKeysInOrderAndNoKey) {
  CliApp app(nullptr);
  Result<Json> r = call_command(app, "list_games", Json{{"extra", 1}});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  const Json& g = (*r)[0];
  std::vector<std::string> keys;
  for (auto it = g.begin(); it != g.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "subtitle", "patch_root", "exe", "folder"}));
  EXPECT_EQ(g["id"], "duskmarch");
  EXPECT_EQ(g["name"], "GRAY HERALD");
  EXPECT_EQ(g["subtitle"], "잿빛 전령");
  EXPECT_EQ(g["exe"], "GlaiveRun.exe");
  EXPECT_EQ(g["folder"], "DuskMarch");
  EXPECT_EQ(g["patch_root"].get<std::string>().substr(g["patch_root"].get<std::string>().size() - 10), "/duskmarch");
}

TEST_F(CatalogueTest, FindGameIsExact) {
  EXPECT_TRUE(find_game("duskmarch").ok());
  for (std::string id : {"DuskMarch", "DUSKMARCH", " duskmarch", ""}) {
    Result<Game> r = find_game(id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "모르는 게임: " + id);
  }
}

TEST_F(CatalogueTest, LocationsFollowTheInstallRoot) {
  Game g = *find_game("duskmarch");
  EXPECT_EQ(install_root(), dir_.path() / "Programs" / "OMBRAX");
  EXPECT_EQ(install_folder(g), dir_.path() / "Programs" / "OMBRAX" / "DuskMarch");
  EXPECT_EQ(executable_path(g), install_folder(g) / "GlaiveRun.exe");

  unsetenv("LOCALAPPDATA");
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(install_root(), fs::path("/data/xdg/Programs/OMBRAX"));
  unsetenv("XDG_DATA_HOME");
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(install_root(), fs::path("/home/player/.local/share/Programs/OMBRAX"));
  setenv("HOME", home.c_str(), 1);
}

TEST_F(CatalogueTest, ReadsTheLocalVersion) {
  Game g = *find_game("duskmarch");
  struct Case {
    const char* file;  // nullptr: no version file
    bool exe;
    std::optional<std::string> want;
  } cases[] = {
      {"1.2.0\r\n", true, "1.2.0"},
      {"  \t\r\n \n", true, std::nullopt},
      {"\xEF\xBB\xBF" "1.2.0", true, "\xEF\xBB\xBF" "1.2.0"},  // a byte-order mark is not white space
      {"\xE3\x80\x80" "1.2.0\xC2\xA0", true, "1.2.0"},          // ideographic space, no-break space
      {"1.2\xFF", true, std::nullopt},                           // not UTF-8
      {"1.2.0", false, std::nullopt},                            // no executable: not installed
      {nullptr, true, std::nullopt},
  };
  for (const Case& c : cases) {
    fs::remove_all(install_folder(g));
    fs::create_directories(install_folder(g));
    if (c.exe) write(executable_path(g), "bin");
    if (c.file) write(version_file(g), c.file);
    EXPECT_EQ(is_installed(g), c.exe);
    EXPECT_EQ(read_local_version(g), c.want) << (c.file ? c.file : "(none)");
  }
}

TEST_F(CatalogueTest, OnlyFoldersStrictlyInsideTheRootAreDeletable) {
  Game g = *find_game("duskmarch");
  const fs::path root = install_root();
  EXPECT_TRUE(is_deletable_folder(install_folder(g)));
  EXPECT_TRUE(is_deletable_folder(root / "Other" / "deep"));
  EXPECT_FALSE(is_deletable_folder(root));
  EXPECT_FALSE(is_deletable_folder(root / ""));
  EXPECT_FALSE(is_deletable_folder(root.parent_path()));
  EXPECT_FALSE(is_deletable_folder("/elsewhere/DuskMarch"));
  EXPECT_FALSE(is_deletable_folder(root / ".." / "OMBRAX2"));
  EXPECT_FALSE(is_deletable_folder(fs::path(root.string() + "X") / "DuskMarch"));  // prefix of a name is not a component
}

}  // namespace
}  // namespace ombrax
