// Starting a program the launcher does not wait for.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace ombrax::platform {

// Starts `program` with `args` (not including the program itself) as separate arguments, no shell,
// in `cwd`, with the launcher's environment and standard handles. Returns once the program has been
// executed; fails with the system's description when it could not be. The child is reaped in the
// background so it never lingers as a zombie; nothing else is kept.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd);

// Replaces this process with `program`, given `argv` (program name first) as its arguments. Returns
// only when that could not be done.
void replace_process(const std::filesystem::path& program, const std::vector<std::string>& argv);

}  // namespace ombrax::platform
