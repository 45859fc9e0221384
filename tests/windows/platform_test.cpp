// The Windows services against the real system calls (under Wine in CI).
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "account/session_store.h"
#include "platform/console.h"
#include "platform/file_manager.h"
#include "platform/link_scheme.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/secret_store.h"
#include "platform/single_instance.h"
#include "platform/spawn.h"
#include "sleeper.h"
#include "shell/config.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// Suffix of the stored entries' names: slot "session" becomes "session.com.ombrax.test-windows",
// apart from the launcher's own sign-in entry.
constexpr const char* kSchema = "com.ombrax.test-windows";

std::wstring read_credential_blob(const std::wstring& target) {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) return L"<none>";
  // CredentialBlobSize counts bytes and the blob has no terminator, so the length is passed as
  // size / 2: 90 bytes give 45 UTF-16 units. Both strings are copied out before CredFree releases
  // the memory they come from.
  std::wstring blob(reinterpret_cast<const wchar_t*>(cred->CredentialBlob), cred->CredentialBlobSize / 2);
  std::wstring user = cred->UserName != nullptr ? cred->UserName : L"";
  CredFree(cred);
  return user + L":" + blob;
}

TEST(CredentialStore, StoresUtf16BlobUnderUserDotSchemaAndRoundTrips) {
  const std::string token = "토큰-" + std::string(40, 'x') + "\xF0\x9F\x8E\xAE";  // Korean and a surrogate pair
  ASSERT_TRUE(platform::write_secret(kSchema, "session", "label", token));
  EXPECT_EQ(read_credential_blob(L"session.com.ombrax.test-windows"),
            L"session:" + fs::path(path_from_utf8(token)).wstring());
  EXPECT_EQ(platform::read_secret(kSchema, "session"), token);
  EXPECT_TRUE(platform::delete_secret(kSchema, "session"));
  EXPECT_EQ(platform::read_secret(kSchema, "session"), std::nullopt);
  EXPECT_TRUE(platform::delete_secret(kSchema, "session"));  // a missing one counts as removed
}

TEST(CredentialStore, BlobLimitIs2560BytesCountedInUtf16Units) {
  // An ASCII letter takes one UTF-16 unit of two bytes, so 1280 of them fill 2560 bytes exactly
  // and must still be accepted.
  const std::string fits(1280, 'a');
  ASSERT_TRUE(platform::write_secret(kSchema, "limit", "label", fits));
  // 1281 code units, and 1279 ASCII plus one character outside the BMP (two units): both too long.
  EXPECT_EQ(platform::write_secret(kSchema, "limit", "label", std::string(1281, 'b')).error(), platform::kSecretTooLong);
  // This text has 1280 characters but 1281 units, or 2562 bytes; a limit that counted characters
  // would let it through.
  EXPECT_FALSE(platform::write_secret(kSchema, "limit", "label", std::string(1279, 'c') + "\xF0\x9F\x8E\xAE"));
  EXPECT_EQ(platform::read_secret(kSchema, "limit"), fits);  // the earlier one stays
  platform::delete_secret(kSchema, "limit");
}

TEST(CredentialStore, OddOrBrokenBlobReadsAsNothingAndIsLeftInPlace) {
  struct Case {
    const char* name;
    std::string blob;
  };
  const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b'};
  // The lengths are given explicitly because the wide text contains zero bytes: without the 6, the
  // string would end after the first byte of L'a'. Three bytes cannot be split into whole two-byte
  // units.
  const Case cases[] = {{"odd size", std::string("abc", 3)},
                        {"unpaired surrogate", std::string(reinterpret_cast<const char*>(lone_surrogate), 6)}};
  for (const Case& c : cases) {
    std::wstring target = L"odd.com.ombrax.test-windows";
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.CredentialBlobSize = static_cast<DWORD>(c.blob.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(c.blob.data()));
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&cred, 0)) << c.name;
    EXPECT_EQ(platform::read_secret("com.ombrax.test-windows", "odd"), std::nullopt) << c.name;
    EXPECT_NE(read_credential_blob(target), L"<none>") << c.name;
  }
  platform::delete_secret("com.ombrax.test-windows", "odd");
}

TEST(SessionStore, TooLongTokenServesThisRunOnlyAndTheStoredOneComesBack) {
  clear_session_token();
  ASSERT_TRUE(store_session_token("persisted").ok());
  // Where a player's sign-in already is: "session" + "." + the product's name.
  EXPECT_EQ(read_credential_blob(L"session.OMBRAX Launcher"), L"session:persisted");
  Status too_long = store_session_token(std::string(1281, 't'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "로그인 정보가 너무 길어요");
  EXPECT_EQ(load_session_token(), std::string(1281, 't'));
  forget_session_slot_for_testing();  // a new run
  EXPECT_EQ(load_session_token(), "persisted");
  clear_session_token();
  // Forgetting the slot after the clear makes the last load ask the store, which shows that the
  // clear removed the saved entry and not just the copy in memory.
  forget_session_slot_for_testing();
  EXPECT_EQ(load_session_token(), std::nullopt);
}

// The C library hands a console UTF-8 bytes that it reads in its own code page: Korean comes out as
// garbage. Written as UTF-16 through the console's own call it reads back as written.
TEST(Console, KoreanReachesAConsoleAsWritten) {
  // AllocConsole can replace the process's standard handles, so they are kept here and put back
  // once the console is gone, before the result is compared.
  const HANDLE saved[] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                          GetStdHandle(STD_ERROR_HANDLE)};
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  // CONOUT$ names the console's active screen buffer even when standard output is redirected. Read
  // access is needed as well, since the test reads the characters back from it.
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  SetStdHandle(STD_OUTPUT_HANDLE, out);
  platform::print_out("%s %d\n", "상태: 설치됨", 7);
  wchar_t got[16] = {};
  DWORD n = 0;
  // The expected text is nine UTF-16 units long: two Korean syllables, a colon, a space, three
  // syllables, a space and the 7. The newline leaves no character of its own.
  ReadConsoleOutputCharacterW(out, got, 9, COORD{0, 0}, &n);
  CloseHandle(out);
  FreeConsole();
  SetStdHandle(STD_INPUT_HANDLE, saved[0]);
  SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
  SetStdHandle(STD_ERROR_HANDLE, saved[2]);
  EXPECT_EQ(std::wstring(got, n), L"\uC0C1\uD0DC: \uC124\uCE58\uB428 7");
}

std::wstring reg_text(const std::wstring& key, const wchar_t* name) {
  wchar_t buf[2048];
  DWORD size = sizeof(buf);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) {
    return L"<none>";
  }
  return buf;
}

TEST(LinkScheme, RegistersTheSchemeForTheUser) {
  const fs::path exe = path_from_utf8("C:\\Program Files\\OMBRAX 런처\\ombrax.exe");
  ASSERT_TRUE(platform::register_link_scheme("com.ombrax.launcher", "ombraxtest", exe).ok());
  const std::wstring key = L"Software\\Classes\\ombraxtest";
  EXPECT_EQ(reg_text(key, nullptr), L"URL:com.ombrax.launcher protocol");
  EXPECT_EQ(reg_text(key, L"URL Protocol"), L"");
  EXPECT_EQ(reg_text(key + L"\\DefaultIcon", nullptr), exe.wstring() + L",0");
  // Both parts are quoted because the program path contains a space and the link, put in place of
  // %1, has to arrive as one argument.
  EXPECT_EQ(reg_text(key + L"\\shell\\open\\command", nullptr), L"\"" + exe.wstring() + L"\" \"%1\"");
  // Written again at every start: a changed path replaces the old one.
  ASSERT_TRUE(platform::register_link_scheme("com.ombrax.launcher", "ombraxtest", "D:\\b.exe").ok());
  EXPECT_EQ(reg_text(key + L"\\shell\\open\\command", nullptr), L"\"D:\\b.exe\" \"%1\"");
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

TEST(Paths, DataFolderIsTheUsersLocalAppDataAndExecutableIsThisProgram) {
  wchar_t buf[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", buf, MAX_PATH), 0u);
  EXPECT_TRUE(fs::equivalent(platform::default_data_dir(), fs::path(buf)));
  EXPECT_EQ(platform::current_executable().filename(), fs::path(L"windows_tests.exe"));
}

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
  const std::string app = "com.ombrax.test-instance";
  // One process plays both starts here: the guard returned by the first claim holds the place for
  // `app`, so the second claim finds it taken.
  platform::InstanceClaim first = platform::claim_single_instance(app, {"a.exe"});
  ASSERT_TRUE(first.first);
  ASSERT_NE(first.guard, nullptr);

  // A hand-over that arrives before listening is kept and delivered when listening starts.
  const std::vector<std::string> args = {"C:\\런처\\ombrax.exe", "ombrax://play/duskmarch?a=1&b=2", "", "x y"};
  platform::InstanceClaim second = platform::claim_single_instance(app, args);
  EXPECT_FALSE(second.first);
  EXPECT_EQ(second.guard, nullptr);
  EXPECT_TRUE(second.handed_over);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> got;
  std::string cwd;
  first.guard->listen([&](const std::vector<std::string>& a, const std::string& c) {
    std::lock_guard<std::mutex> lock(mu);
    got.push_back(a);
    cwd = c;
    cv.notify_all();
  });
  EXPECT_TRUE(platform::claim_single_instance(app, {"only-program"}).handed_over);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return got.size() == 2; }));
  }
  EXPECT_EQ(got[0], args);
  EXPECT_EQ(got[1], std::vector<std::string>{"only-program"});
  EXPECT_EQ(path_from_utf8(cwd), fs::current_path());

  // Giving the place up lets the next start be first.
  first.guard.reset();
  platform::InstanceClaim again = platform::claim_single_instance(app, {"a.exe"});
  EXPECT_TRUE(again.first);
}

std::wstring read_wide(const fs::path& file) {
  std::string bytes = read_file(file);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
}

// Polls up to 600 times at 50 ms, about 30 seconds. The size is checked too because the child
// creates the file before writing to it.
bool wait_for_file(const fs::path& file) {
  for (int i = 0; i < 600; ++i) {
    std::error_code ec;
    if (fs::exists(file, ec) && fs::file_size(file, ec) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(Spawn, ArgumentsRoundTripThroughCommandLineToArgvWInTheWorkingFolder) {
  TempDir dir;
  const fs::path cwd = dir.path() / path_from_utf8("작업 폴더");
  fs::create_directories(cwd);
  const fs::path out = dir.path() / "args.txt";
  // The entries probe the quoting. For a\\"b, CommandLineToArgvW needs five backslashes and a
  // quote on the command line: the first four give two backslashes, and the fifth makes the quote
  // literal.
  const std::vector<std::string> tricky = {
      "-launcher", "-ticket", "", "two words", "quote\"inside", "\"", "trailing\\", "trailing space\\ ",
      "\\\\server\\share\\", "a\\\\\"b", "tab\there", "한글 인자", "%PATH%", "^&|<>"};
  std::vector<std::string> args = {"--echo-args", path_to_utf8(out)};
  args.insert(args.end(), tricky.begin(), tricky.end());
  ASSERT_TRUE(platform::spawn_detached(platform::current_executable(), args, cwd).ok());
  ASSERT_TRUE(wait_for_file(out));
  std::wstring expected = cwd.wstring();
  // The child writes its working folder and then, for each argument, a newline, the argument and a
  // bar, so an empty argument shows as "\n|" and trailing spaces stay visible.
  for (const std::string& a : tricky) expected += L'\n' + path_from_utf8(a).wstring() + L'|';
  EXPECT_EQ(read_wide(out), expected);

  EXPECT_FALSE(platform::spawn_detached(dir.path() / "missing.exe", {}, cwd).ok());
}

// A started game writes to the null device, never to the launcher's output (a pipe here, as under
// `ombrax call` with its output read by another program), and reads nothing from its input.
TEST(Spawn, AGameGetsTheNullDeviceForItsStandardHandles) {
  TempDir dir;
  const fs::path out = dir.path() / "kinds.txt";
  platform::GameStart start{platform::current_executable(), {"--std-kinds", path_to_utf8(out)}, dir.path(), dir.path()};
  ASSERT_TRUE(platform::start_game(start).ok());
  ASSERT_TRUE(wait_for_file(out));
  // wait_for_file returns as soon as the file has some content; the pause gives the child time to
  // finish writing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ifstream in(out, std::ios::binary);
  std::string kinds((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The lines stand for input, output and error in that order. An inherited pipe would show as
  // "pipe", a handle that is missing as "none".
  EXPECT_EQ(kinds, "char\nchar\nchar\n");
}

TEST(FileManager, OpensTheSystemsExplorerNotOneInTheWorkingFolder) {
  // A folder the user works in (downloads, say) that holds a program named explorer.exe.
  TempDir dir;
  // Under this name the test program's main writes started.txt beside itself and exits, so the
  // file shows that the copy was run.
  fs::copy_file(platform::current_executable(), dir.path() / "explorer.exe");
  const fs::path marker = dir.path() / "started.txt";
  // Explorers other than that copy: the system's (Wine's desktop is one too, made to run first).
  GetDesktopWindow();
  auto explorers = [&] {
    std::set<int> pids;
    for (const platform::ProcessInfo& p : platform::list_processes()) {
      if (platform::same_file_name(p.exe.filename(), L"explorer.exe") &&
          !platform::path_is_inside(p.exe, dir.path())) {
        pids.insert(p.pid);
      }
    }
    return pids;
  };
  // Explorers that already run are noted so that new ones can be told from them; the ones noted
  // here are not ended below.
  const std::set<int> before = explorers();

  const fs::path saved = fs::current_path();
  // A program started by its bare name is also searched for in the current folder, which is what
  // puts the copy in reach. The old folder comes back before the assertion, so a failure does not
  // leave later tests in a folder that is about to be deleted.
  fs::current_path(dir.path());
  const Status opened = platform::open_folder(dir.path());
  fs::current_path(saved);
  ASSERT_TRUE(opened.ok()) << opened.error();

  // Whichever was started shows itself: the planted copy by its file, Explorer in the list.
  std::vector<int> started;
  for (int i = 0; i < 600 && started.empty() && !fs::exists(marker); ++i) {
    for (int pid : explorers()) {
      if (!before.contains(pid)) started.push_back(pid);
    }
    if (started.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  platform::end_processes(started);
  EXPECT_FALSE(fs::exists(marker)) << "the explorer.exe of the working folder was started";
  // The missing marker alone would also hold if nothing had been started, so a new Explorer has to
  // be seen as well.
  EXPECT_FALSE(started.empty());
}

TEST(Processes, ListsFullImagePathsAndEndsAProcess) {
  TempDir dir;
  const fs::path folder = dir.path() / path_from_utf8("게임 폴더");
  const int pid = start_sleeper(folder, "GlaiveRun.exe");
  ASSERT_NE(pid, 0);
  // Inside the folder whatever the letter case of either side, as Windows names compare.
  std::wstring upper = folder.wstring();
  // Korean syllables have no case and stay as they are; the Latin letters of the path are what
  // changes here.
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  EXPECT_TRUE(platform::path_is_inside(folder / "GlaiveRun.exe", fs::path(upper)));
  EXPECT_FALSE(platform::path_is_inside(dir.path() / "other" / "GlaiveRun.exe", folder));
  platform::end_processes({pid});
  EXPECT_TRUE(gone(pid));
  platform::end_processes({pid});  // gone already: skipped
}

}  // namespace
}  // namespace ombrax
