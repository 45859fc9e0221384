// The terminal the command line runs in, if any.
#pragma once

namespace ombrax::platform {

// True when standard output is an interactive terminal (not a pipe or a file), so progress may be
// redrawn in place.
bool stdout_is_terminal();

}  // namespace ombrax::platform
