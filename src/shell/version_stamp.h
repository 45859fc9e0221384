// The version a launcher program file carries in its own bytes, so that one program can tell the
// version of another's file without starting it: the command line updates the window launcher
// installed beside it, which may have updated itself since and be newer than the command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The stamp is this mark, the version and a line end; config.cpp, linked into every program, holds it.
#define OMBRAX_VERSION_MARK "\nOMBRAX-LAUNCHER-VERSION="

namespace ombrax {

// The version stamped in `program` (a valid semantic version), or nothing when the file cannot be
// read or carries no stamp (a launcher built before programs carried one).
std::optional<std::string> version_stamped_in(const std::filesystem::path& program);

}  // namespace ombrax
