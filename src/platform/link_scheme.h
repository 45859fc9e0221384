// Makes the desktop open links of the launcher's scheme with this executable.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace ombrax::platform {

// Registers `exe` for the current user as the handler of "scheme://" links, overwriting an earlier
// registration. Linux: a desktop entry declaring x-scheme-handler/<scheme>, made the default, whose
// icon is the file `icon` (when given) or the icon theme's `app_id`; where an installed package has
// its own entry of that name, none is written and one an earlier start wrote is removed, so the
// package's entry handles the links whichever copy of the launcher starts.
Status register_link_scheme(const std::string& app_id, const std::string& scheme, const std::filesystem::path& exe,
                            const std::filesystem::path& icon = {});

// The desktop entry's Exec value for `exe`: the path quoted by the desktop-entry rules, then %u.
std::string desktop_exec_line(const std::filesystem::path& exe);

// The full path of the running executable.
std::filesystem::path current_executable();

}  // namespace ombrax::platform
