#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/console.h"
#include "platform/windows/wide.h"

namespace ombrax::platform {
namespace {

// A console answers GetConsoleMode; pipes and files (and Wine's output redirected) do not.
bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// To a console as UTF-16: the C library would hand it bytes that the console reads in its own code
// page. Elsewhere the UTF-8 bytes unchanged.
void write_to(DWORD which, FILE* stream, std::string_view utf8) {
  HANDLE h = GetStdHandle(which);
  if (!is_console(h)) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    return;
  }
  std::fflush(stream);
  const std::wstring wide = win::widen(utf8);
  for (size_t done = 0; done < wide.size();) {
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
    if (!WriteConsoleW(h, wide.data() + done, want, &n, nullptr) || n == 0) return;
    done += n;
  }
}

}  // namespace

bool stdout_is_terminal() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!is_console(out) || !GetConsoleMode(out, &mode)) return false;
  // The escape sequences that redraw a progress line in place.
  SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

void write_stdout(std::string_view utf8) { write_to(STD_OUTPUT_HANDLE, stdout, utf8); }
void write_stderr(std::string_view utf8) { write_to(STD_ERROR_HANDLE, stderr, utf8); }

}  // namespace ombrax::platform
