#include <unistd.h>

#include "platform/console.h"

namespace ombrax::platform {

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace ombrax::platform
