// Starting a program on Windows: one command line, quoted so that CommandLineToArgvW (and the C
// runtime's parser, which follows the same rules) gives the child exactly our arguments back.
#include <windows.h>

#include <vector>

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

// The command line of `program` and `args`. The program name is read by other rules (no escapes,
// quotes only group), so it is always quoted: a Windows path cannot contain a double quote.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const std::string& a : args) {
    line += L' ';
    append_quoted(line, win::widen(a));
  }
  return line;
}

// Creates the process and lets its handles go at once: the child lives on its own. With
// `startup` null the child gets the launcher's standard handles; otherwise the extended startup
// information names its handles, and only the handles it lists are inherited.
Status create_process(std::wstring line, const std::filesystem::path& cwd, STARTUPINFOEXW* startup) {
  STARTUPINFOEXW plain{};
  plain.StartupInfo.cb = sizeof(STARTUPINFOW);
  const bool extended = startup != nullptr;
  PROCESS_INFORMATION pi{};
  const std::wstring dir = cwd.wstring();
  // No application name: a bare program name ("explorer") is searched for as the shell would.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, extended ? TRUE : FALSE,
                      extended ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, dir.empty() ? nullptr : dir.c_str(),
                      extended ? &startup->StartupInfo : &plain.StartupInfo, &pi)) {
    return Err{win::last_error_text()};
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ok_status();
}

}  // namespace

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd) {
  return create_process(command_line(program, args), cwd, nullptr);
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
  // Windows runs its own programs: no compatibility layer, no state folder. The game's standard
  // handles are the null device, inherited alone (a handle list keeps every other inheritable handle
  // of the launcher out of the game).
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  auto close_both = [&] {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  };
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
    const std::string why = win::last_error_text();
    close_both();
    return Err{why};
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  HANDLE handles[2] = {in, out};
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    const std::string why = win::last_error_text();
    close_both();
    return Err{why};
  }
  Status started = Err{""};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof(handles), nullptr,
                                 nullptr)) {
    started = Err{win::last_error_text()};
  } else {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = out;
    startup.lpAttributeList = attributes;
    started = create_process(command_line(start.program, start.args), start.cwd, &startup);
  }
  DeleteProcThreadAttributeList(attributes);
  close_both();
  return started;
}

}  // namespace ombrax::platform
