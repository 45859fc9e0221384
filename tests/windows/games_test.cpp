// What the game library meets only on Windows: files held by a running game, Korean names through
// UTF-16, long paths, and stopping the game by its image path.
#include <windows.h>

#include <gtest/gtest.h>


#include "games/apply.h"
#include "games/catalogue.h"
#include "games/hash_cache.h"
#include "games/uninstall.h"
#include "platform/link_scheme.h"
#include "platform/processes.h"
#include "sleeper.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/crypto.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// The manifest the apply phase lists: its version, no entries.
Manifest listing(const std::string& version) {
  Manifest m;
  m.version = version;
  return m;
}

class WindowsGames : public ::testing::Test {
 protected:
  fs::path install() const { return dir_.path() / "Game"; }
  fs::path dl() const { return install() / "_launcher" / "dl"; }
  fs::path cache_file() const { return install() / "_launcher" / "hashcache.json"; }

  PendingFile stage(const std::string& p, const std::string& content) {
    const std::string h = sha256_hex(content);
    write_file(dl() / (h + ".part"), content);
    return PendingFile{p, h, content.size(), path_from_utf8(p)};
  }

  TempDir dir_;
  HashCache cache_;
};

TEST_F(WindowsGames, FileHeldWithoutDeleteSharingMeansGameRunning) {
  write_file(install() / "GlaiveRun.exe", "old build");
  write_file(install() / "version.txt", "1");
  // What a running game does to its own files: open, sharing read and write but not delete.
  HANDLE held = CreateFileW((install() / "GlaiveRun.exe").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Status st = apply_pending({stage("a.pak", "first"), stage("GlaiveRun.exe", "new build")}, install(), dl(), cache_,
                            cache_file(), listing("2"));
  CloseHandle(held);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "game_running");
  EXPECT_EQ(read_file(install() / "a.pak"), "first");  // records before it were placed
  EXPECT_EQ(read_file(install() / "version.txt"), "1");

  // Once the game is gone the same job goes through.
  st = apply_pending({stage("GlaiveRun.exe", "new build")}, install(), dl(), cache_, cache_file(), listing("2"));
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(read_file(install() / "GlaiveRun.exe"), "new build");
}

TEST_F(WindowsGames, ReadOnlyFileIsReplacedNotTakenForTheRunningGame) {
  // A settings file the player edited and marked read-only so the game keeps their changes.
  write_file(install() / "Settings.ini", "edited");
  write_file(install() / "version.txt", "1");
  ASSERT_TRUE(SetFileAttributesW((install() / "Settings.ini").c_str(), FILE_ATTRIBUTE_READONLY));
  Status st =
      apply_pending({stage("Settings.ini", "shipped")}, install(), dl(), cache_, cache_file(), listing("2"));
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(read_file(install() / "Settings.ini"), "shipped");
  EXPECT_EQ(read_file(install() / "version.txt"), "2");
}

TEST_F(WindowsGames, KoreanNamesAndLongPathsInstallAndCheckClean) {
  std::string deep = "데이터";
  while (deep.size() < 300) deep += "/폴더-0123456789";
  const std::vector<std::string> names = {"한글 파일.pak", deep + "/깊은 파일.bin", "Data/Mixed Case.TXT"};
  std::vector<PendingFile> pending;
  std::vector<FileEntry> entries;
  for (const std::string& n : names) {
    pending.push_back(stage(n, "content of " + n));
    entries.push_back(FileEntry{n, pending.back().s, pending.back().h});
  }
  ASSERT_GT((install() / path_from_utf8(names[1])).wstring().size(), static_cast<size_t>(MAX_PATH));
  Status st = apply_pending(pending, install(), dl(), cache_, cache_file(), listing("한글 버전"));
  ASSERT_TRUE(st.ok()) << st.error();

  // The names on disk are the UTF-16 of the manifest's UTF-8, not a code-page guess.
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileW((install() / L"\xD55C\xAE00 \xD30C\xC77C.pak").c_str(), &found);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FindClose(h);
  EXPECT_EQ(read_file(install() / "version.txt"), "한글 버전");

  HashCache fresh;
  Result<CheckOutcome> again = check_files(entries, install(), fresh, {});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->pending.empty());
  // Windows names ignore case: the file answers to another spelling too.
  EXPECT_EQ(read_file(install() / "data" / "mixed case.txt"), "content of Data/Mixed Case.TXT");
}

TEST(WindowsUninstall, ReadOnlyFilesGoWithTheFolder) {
  TempDir dir;
  const wchar_t* before = _wgetenv(L"LOCALAPPDATA");
  const std::wstring saved = before != nullptr ? before : L"";
  _wputenv_s(L"LOCALAPPDATA", dir.path().c_str());
  Result<Game> game = find_game("duskmarch");
  ASSERT_TRUE(game.ok());
  const fs::path inside = install_folder(*game);
  // A settings file the player marked read-only so the game keeps their changes.
  write_file(inside / "GlaiveRun.exe", "game");
  write_file(inside / "Config" / "Settings.ini", "edited");
  ASSERT_TRUE(SetFileAttributesW((inside / "Config" / "Settings.ini").c_str(), FILE_ATTRIBUTE_READONLY));

  Status removed = uninstall_game("duskmarch");
  EXPECT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(fs::exists(inside));
  // Nothing is left behind under another name, where a later uninstall would trip over it.
  EXPECT_FALSE(fs::exists(install_root() / ".DuskMarch.removing"));
  _wputenv_s(L"LOCALAPPDATA", saved.c_str());
}

TEST(WindowsUninstall, AHardLinkGoesAloneAndWhatItSharesKeepsItsReadOnlyMark) {
  TempDir dir;
  const wchar_t* before = _wgetenv(L"LOCALAPPDATA");
  const std::wstring saved = before != nullptr ? before : L"";
  _wputenv_s(L"LOCALAPPDATA", dir.path().c_str());
  Result<Game> game = find_game("duskmarch");
  ASSERT_TRUE(game.ok());
  const fs::path inside = install_folder(*game);
  // A save the player keeps elsewhere, marked read-only, and linked into the game folder.
  const fs::path save = dir.path() / "Saves" / "slot1.sav";
  write_file(save, "save");
  ASSERT_TRUE(SetFileAttributesW(save.c_str(), FILE_ATTRIBUTE_READONLY));
  write_file(inside / "GlaiveRun.exe", "game");
  ASSERT_TRUE(CreateHardLinkW((inside / "slot1.sav").c_str(), save.c_str(), nullptr));

  Status removed = uninstall_game("duskmarch");
  EXPECT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_EQ(read_file(save), "save");
  EXPECT_NE(GetFileAttributesW(save.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  SetFileAttributesW(save.c_str(), FILE_ATTRIBUTE_NORMAL);
  _wputenv_s(L"LOCALAPPDATA", saved.c_str());
}

TEST(WindowsGameProcess, KillGameEndsTheGameStartedFromItsFolderOnly) {
  TempDir dir;
  // Through the C runtime, whose copy of the environment is what the catalogue reads.
  const wchar_t* before = _wgetenv(L"LOCALAPPDATA");
  const std::wstring saved = before != nullptr ? before : L"";
  _wputenv_s(L"LOCALAPPDATA", (dir.path() / path_from_utf8("사용자")).c_str());
  Result<Game> game = find_game("duskmarch");
  ASSERT_TRUE(game.ok());
  const fs::path inside = install_folder(*game);
  const fs::path elsewhere = dir.path() / "elsewhere";
  const int game_pid = start_sleeper(inside, "GlaiveRun.exe");
  const int other_pid = start_sleeper(elsewhere, "GlaiveRun.exe");
  ASSERT_NE(game_pid, 0);
  ASSERT_NE(other_pid, 0);

  // While the game runs its folder cannot be removed.
  Status un = uninstall_game("duskmarch");
  EXPECT_FALSE(un.ok());

  ASSERT_TRUE(kill_game("duskmarch").ok());
  EXPECT_TRUE(gone(game_pid));
  bool other_running = false;  // a program of the same name elsewhere is left alone
  for (const platform::ProcessInfo& p : platform::list_processes()) other_running = other_running || p.pid == other_pid;
  EXPECT_TRUE(other_running);
  platform::end_processes({other_pid});

  Status removed = uninstall_game("duskmarch");
  EXPECT_TRUE(removed.ok()) << removed.error();
  EXPECT_FALSE(fs::exists(inside));
  _wputenv_s(L"LOCALAPPDATA", saved.c_str());
}

}  // namespace
}  // namespace ombrax
