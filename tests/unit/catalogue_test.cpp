/*
 * Checks how the game catalogue answers: what list_games returns, how ids are looked up, where the
 * install root lies, which version counts as installed and which folders may be deleted. The
 * fixture points LOCALAPPDATA at a temporary folder, so the install paths the catalogue computes
 * lie inside it and tests can create and remove them. The environment and the working folder
 * belong to the whole process, so what one test leaves in them is seen by the next test run in
 * that process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "games/catalogue.h"
#include "shell/cli_app.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

class CatalogueTest : public ::testing::Test {
 protected:
  // The last argument 1 overwrites a value that is already set, so a real LOCALAPPDATA on the
  // machine cannot leak into a test.
  void SetUp() override { setenv("LOCALAPPDATA", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("LOCALAPPDATA"); }
  // Makes the parent folders first, because an ofstream creates only the file. Binary mode keeps
  // bytes such as "\r\n" as given, and the temporary stream closes at the end of the statement, so
  // the content is on disk before the caller goes on.
  void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  TempDir dir_;
};

TEST_F(CatalogueTest, ListGamesSendsSixKeysInOrderAndNoKey) {
  CliApp app(nullptr);
  // The unknown argument "extra" must be ignored, not refused.
  Result<Json> r = call_command(app, "list_games", Json{{"extra", 1}});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 1u);
  const Json& g = (*r)[0];
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so the comparison pins the order as well as the set. A
  // Json type that sorts its keys would fail here, since "subtitle" comes before "patch_root".
  for (auto it = g.begin(); it != g.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "subtitle", "patch_root", "exe", "folder"}));
  EXPECT_EQ(g["id"], "duskmarch");
  EXPECT_EQ(g["name"], "GRAY HERALD");
  EXPECT_EQ(g["subtitle"], "잿빛 전령");
  EXPECT_EQ(g["exe"], "GlaiveRun.exe");
  EXPECT_EQ(g["folder"], "DuskMarch");
  // Compares only the last 10 characters, the length of "/duskmarch", so the address before it is
  // left open.
  EXPECT_EQ(g["patch_root"].get<std::string>().substr(g["patch_root"].get<std::string>().size() - 10), "/duskmarch");
}

TEST_F(CatalogueTest, FindGameIsExact) {
  EXPECT_TRUE(find_game("duskmarch").ok());
  // Lookup neither folds case nor trims, and the error repeats the id exactly as it was given.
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

  // Removing one variable at a time walks down the fallbacks: LOCALAPPDATA, then XDG_DATA_HOME,
  // then .local/share below HOME.
  unsetenv("LOCALAPPDATA");
  setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(install_root(), fs::path("/data/xdg/Programs/OMBRAX"));
  unsetenv("XDG_DATA_HOME");
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", "/home/player", 1);
  EXPECT_EQ(install_root(), fs::path("/home/player/.local/share/Programs/OMBRAX"));
  setenv("HOME", home.c_str(), 1);
}

// Games never land below the working folder: an empty LOCALAPPDATA counts as unset, a relative home
// is passed over, and a relative root is refused by every command before anything is written.
TEST_F(CatalogueTest, TheInstallRootIsAlwaysAbsolute) {
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Copied into an optional because setenv and unsetenv may invalidate the pointer from getenv,
  // and because an unset variable must stay distinct from an empty one when it is put back.
  const std::optional<std::string> saved_xdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
  unsetenv("XDG_DATA_HOME");
  struct Case {
    const char* local;  // nullptr: unset
    const char* home;
    std::string root;   // expected; "" : some absolute path
    bool usable;
  } cases[] = {
      {"", "/home/player", "/home/player/.local/share/Programs/OMBRAX", true},
      {nullptr, "/home/player", "/home/player/.local/share/Programs/OMBRAX", true},
      {"", "relative/home", "", true},
      {nullptr, "", "", true},
      {"relative", "/home/player", "relative/Programs/OMBRAX", false},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.local ? c.local : "(unset)") + " / " + c.home;
    if (c.local) {
      setenv("LOCALAPPDATA", c.local, 1);
    } else {
      unsetenv("LOCALAPPDATA");
    }
    setenv("HOME", c.home, 1);
    // Rows without a usable home name no exact path, so for them only the checks for an absolute
    // root apply.
    if (!c.root.empty()) {
      EXPECT_EQ(install_root(), fs::path(c.root)) << label;
    }
    // The same flag is expected of is_absolute and of check_install_root, so the two have to agree
    // on each row.
    EXPECT_EQ(install_root().is_absolute(), c.usable) << label;
    Status st = check_install_root();
    EXPECT_EQ(st.ok(), c.usable) << label;
    if (!st) {
      EXPECT_EQ(st.error(), "설치 위치가 절대 경로가 아니에요: " + install_root().string()) << label;
    }
  }
  setenv("HOME", home.c_str(), 1);
  if (saved_xdg) setenv("XDG_DATA_HOME", saved_xdg->c_str(), 1);

  // With a relative root, every command that would touch the game's files refuses and writes nothing.
  const fs::path cwd = fs::current_path();
  // Working inside the empty temporary folder means that anything created below the relative root
  // would appear there, where the is_empty check finds it.
  fs::current_path(dir_.path());
  setenv("LOCALAPPDATA", "relative", 1);
  CliApp app(nullptr);
  for (const char* command : {"install_game", "repair_game", "uninstall_game", "game_status", "kill_game",
                              "open_install_folder", "is_game_running"}) {
    Result<Json> r = call_command(app, command, Json{{"id", "duskmarch"}});
    ASSERT_FALSE(r.ok()) << command;
    EXPECT_EQ(r.error(), "설치 위치가 절대 경로가 아니에요: relative/Programs/OMBRAX") << command;
  }
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  // Leaves the temporary folder again, so that later tests do not run from inside it.
  fs::current_path(cwd);
}

TEST_F(CatalogueTest, ReadsTheLocalVersion) {
  Game g = *find_game("duskmarch");
  // White space is trimmed from both ends by its Unicode meaning, and a text with nothing left
  // counts as no version. The literals are split after an escape such as \x80 because the digits
  // of "1.2.0" would otherwise be read as part of it.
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
    // Each row starts from an empty folder. Otherwise the last row, which writes no version file,
    // would read the one left by an earlier row.
    fs::remove_all(install_folder(g));
    fs::create_directories(install_folder(g));
    if (c.exe) write(executable_path(g), "bin");
    if (c.file) write(version_file(g), c.file);
    // The executable alone decides whether a game is installed; a version file without it is not
    // enough.
    EXPECT_EQ(is_installed(g), c.exe);
    EXPECT_EQ(read_local_version(g), c.want) << (c.file ? c.file : "(none)");
  }
}

TEST_F(CatalogueTest, OnlyFoldersStrictlyInsideTheRootAreDeletable) {
  Game g = *find_game("duskmarch");
  const fs::path root = install_root();
  // The folder is not created first, so the answer has to come from the path and not from what is
  // on disk.
  EXPECT_TRUE(is_deletable_folder(install_folder(g)));
  EXPECT_TRUE(is_deletable_folder(root / "Other" / "deep"));
  EXPECT_FALSE(is_deletable_folder(root));
  // Appending "" adds a trailing separator, which path iteration shows as an empty last component.
  // That must not pass for a folder below the root.
  EXPECT_FALSE(is_deletable_folder(root / ""));
  EXPECT_FALSE(is_deletable_folder(root.parent_path()));
  EXPECT_FALSE(is_deletable_folder("/elsewhere/DuskMarch"));
  // Component by component this path begins with the root, yet the ".." leads to a sibling of it,
  // so dots have to be resolved before comparing.
  EXPECT_FALSE(is_deletable_folder(root / ".." / "OMBRAX2"));
  EXPECT_FALSE(is_deletable_folder(fs::path(root.string() + "X") / "DuskMarch"));  // prefix of a name is not a component
}

}  // namespace
}  // namespace ombrax
