// Self-update on Windows: the package is an installer. It is staged in the user's temporary folder;
// installing starts it in passive mode (progress shown, no questions) with the launcher's own
// arguments and asks it to start the launcher again when done, then ends this process.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/self_install.h"
#include "platform/spawn.h"
#include "platform/windows/wide.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace ombrax::platform {

namespace {
// Set in the environment of a launcher started again after an update: the version installed.
constexpr const wchar_t* kRestartMark = L"OMBRAX_UPDATE_RESTARTED";
// The launcher's own command line for the installer to start it again with. Through the environment:
// on the installer's command line a "/D=" or "/S" among them would be read as the installer's own.
constexpr const wchar_t* kRelaunchArgs = L"OMBRAX_RELAUNCH_ARGS";

std::wstring expected_version;

// This process's command line after the program name, exactly as it was given.
std::wstring command_line_tail() {
  const wchar_t* p = GetCommandLineW();
  // The program name follows its own rules: quotes only group, no escapes.
  if (*p == L'"') {
    ++p;
    while (*p != L'\0' && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}
}  // namespace

Result<StagedPackage> create_staged_package(const fs::path& executable) {
  (void)executable;
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) return Err{"임시 폴더를 찾을 수 없어요: " + ec.message()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path name = folder / ("ombrax-update-" + std::to_string(GetCurrentProcessId()) + "-" +
                                    std::to_string(GetTickCount64() + static_cast<unsigned>(attempt)) + ".exe");
    int fd = _wopen(name.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) return StagedPackage{name, fd, {}};
    if (errno != EEXIST) return Err{"임시 폴더에 쓸 수 없어요: " + std::string(std::strerror(errno))};
  }
  return Err{"임시 폴더에 쓸 수 없어요"};
}

Status write_staged_package(StagedPackage& package, const char* data, size_t size) {
  while (size > 0) {
    const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
    int n = _write(package.fd, data, chunk);
    if (n <= 0) return Err{"받은 런처를 저장할 수 없어요: " + std::string(std::strerror(errno))};
    data += n;
    size -= static_cast<size_t>(n);
  }
  return ok_status();
}

Status finish_staged_package(StagedPackage& package) {
  const bool flushed = _commit(package.fd) == 0;
  const int err = errno;
  const int rc = _close(package.fd);
  package.fd = -1;
  if (!flushed || rc != 0) return Err{"받은 런처를 저장할 수 없어요: " + std::string(std::strerror(flushed ? errno : err))};
  return ok_status();
}

Status install_staged_package(StagedPackage& package, const fs::path& executable) {
  // The installer's own switches first; after "--" the launcher's arguments, passed on to the
  // launcher it starts again.
  // The installer puts the new version where the first install went and starts it from there.
  // It starts again the program that asked for the update (the window, or the command line),
  // whichever file it updated.
  (void)executable;
  std::vector<std::string> args = {"/passive", "/relaunch"};
  wchar_t self[32768];
  const DWORD self_len = GetModuleFileNameW(nullptr, self, 32768);
  if (self_len > 0 && self_len < 32768) {
    args.push_back("/program=" + win::narrow(fs::path(std::wstring(self, self_len)).filename().wstring()));
  }
  _wputenv_s(kRelaunchArgs, command_line_tail().c_str());
  // The installer passes the environment on to the launcher it starts again: marked as a restart
  // after an update, that one does not check again (a package that did not really move the version
  // on would otherwise be installed over and over), and it tells whether it is the version installed.
  _wputenv_s(kRestartMark, package.version.empty() ? L"1" : win::widen(package.version).c_str());
  if (Status s = spawn_detached(package.path, args, package.path.parent_path()); !s) {
    _wputenv_s(kRestartMark, L"");
    _wputenv_s(kRelaunchArgs, L"");
    return Err{"새 런처를 설치할 수 없어요: " + s.error()};
  }
  // The installer replaces the running executable; this process must be gone before it gets there.
  package.path.clear();
  std::exit(0);
}

void discard_staged_package(StagedPackage& package) {
  if (package.fd >= 0) _close(package.fd);
  package.fd = -1;
  std::error_code ec;
  if (!package.path.empty()) fs::remove(package.path, ec);
  package.path.clear();
}

bool can_replace_executable(const fs::path& executable) {
  // The installer does the replacing, for this user, wherever the first install went.
  (void)executable;
  return true;
}

void remove_stale_staged_packages(const fs::path& executable) {
  (void)executable;
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) return;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    const std::wstring name = e.path().filename().wstring();
    std::error_code ignored;
    // An installer still running keeps its file open, so removing it fails and it stays.
    if (name.rfind(L"ombrax-update-", 0) == 0) fs::remove(e.path(), ignored);
  }
}

bool take_update_restart_mark() {
  const wchar_t* mark = _wgetenv(kRestartMark);
  const bool marked = mark != nullptr && mark[0] != L'\0';
  if (marked) {
    expected_version = std::wstring(mark) == L"1" ? L"" : mark;
    _wputenv_s(kRestartMark, L"");
    _wputenv_s(kRelaunchArgs, L"");
  }
  return marked;
}

std::string version_expected_after_update() { return win::narrow(expected_version); }

void restart_after_update(const fs::path& executable, const std::vector<std::string>& argv) {
  _wputenv_s(kRestartMark, L"1");
  std::vector<std::string> args(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (spawn_detached(executable, args, cwd)) std::exit(0);
  wchar_t self[32768];
  const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  if (n > 0 && n < 32768 && spawn_detached(fs::path(std::wstring(self, n)), args, cwd)) std::exit(0);
  _wputenv_s(kRestartMark, L"");
}

}  // namespace ombrax::platform
