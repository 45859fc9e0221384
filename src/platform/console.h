// The terminal the command line runs in, if any, and the text written to it.
#pragma once

#include <string_view>

namespace ombrax::platform {

// True when standard output is an interactive terminal (not a pipe or a file), so progress may be
// redrawn in place.
bool stdout_is_terminal();

// Writes UTF-8 text to standard output or standard error, after anything the C library still holds
// for it. A Windows console gets it as UTF-16 through the console's own call, so Korean shows right
// whatever the console's code page; a file, a pipe or a Linux terminal gets the bytes unchanged.
void write_stdout(std::string_view utf8);
void write_stderr(std::string_view utf8);

#if defined(__GNUC__)
#define OMBRAX_PRINTF_FORMAT __attribute__((format(gnu_printf, 1, 2)))
#else
#define OMBRAX_PRINTF_FORMAT
#endif

// printf into write_stdout and write_stderr.
void print_out(const char* format, ...) OMBRAX_PRINTF_FORMAT;
void print_err(const char* format, ...) OMBRAX_PRINTF_FORMAT;

}  // namespace ombrax::platform
