#include <unistd.h>

#include <cstdio>

#include "platform/console.h"

namespace ombrax::platform {

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

// Terminals here take UTF-8 as it is; through the C library, so the order with its buffer holds.
void write_stdout(std::string_view utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stdout); }
void write_stderr(std::string_view utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stderr); }

}  // namespace ombrax::platform
