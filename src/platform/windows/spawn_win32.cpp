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

void replace_process(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  // Windows cannot replace a process image: the new program starts beside this one, which then ends.
  std::vector<std::string> args(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
  std::error_code ec;
  if (spawn_detached(program, args, std::filesystem::current_path(ec))) ExitProcess(0);
}

}  // namespace ombrax::platform
