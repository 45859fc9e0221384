#include <windows.h>

#include "platform/console.h"

namespace ombrax::platform {

bool stdout_is_terminal() {
  // A console answers GetConsoleMode; pipes and files (and Wine's output redirected) do not.
  DWORD mode = 0;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return false;
  // UTF-8 output, and the escape sequences that redraw a progress line in place.
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  return true;
}

}  // namespace ombrax::platform
