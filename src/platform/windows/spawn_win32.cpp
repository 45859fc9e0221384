// Starting a program on Windows: one command line, quoted so that CommandLineToArgvW (and the C
// runtime's parser, which follows the same rules) gives the child exactly our arguments back.
#include <windows.h>

#include "platform/spawn.h"
#include "platform/windows/wide.h"
#include "util/utf8.h"

namespace ombrax::platform {
namespace {

// Backslashes are literal except before a double quote: there each one is doubled, and the quote
// itself takes one more. Arguments without blanks or quotes are passed as they are.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');  // before the closing quote
  line += L'"';
}

}  // namespace

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) {
  // The program name is read by other rules (no escapes, quotes only group), so it is always quoted:
  // a Windows path cannot contain a double quote.
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const std::string& a : args) {
    line += L' ';
    append_quoted(line, win::widen(a));
  }
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  const std::wstring dir = cwd.wstring();
  // No application name: a bare program name ("explorer") is searched for as the shell would.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    return Err{win::last_error_text()};
  }
  // Nothing is kept: the handles go at once and the child lives on its own.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ok_status();
}

bool is_windows_program(const std::filesystem::path& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  unsigned char head[64] = {};
  DWORD n = 0;
  bool pe = false;
  if (ReadFile(h, head, sizeof(head), &n, nullptr) && n == sizeof(head) && head[0] == 'M' && head[1] == 'Z') {
    const DWORD at = head[60] | (head[61] << 8) | (head[62] << 16) | (static_cast<DWORD>(head[63]) << 24);
    unsigned char sig[4] = {};
    LARGE_INTEGER pos{};
    pos.QuadPart = at;
    pe = SetFilePointerEx(h, pos, nullptr, FILE_BEGIN) && ReadFile(h, sig, 4, &n, nullptr) && n == 4 &&
         sig[0] == 'P' && sig[1] == 'E' && sig[2] == 0 && sig[3] == 0;
  }
  CloseHandle(h);
  return pe;
}

Status start_game(const GameStart& start) {
  // Windows runs its own programs: no compatibility layer, no state folder.
  return spawn_detached(start.program, start.args, start.cwd);
}

}  // namespace ombrax::platform
