// The desktop's installed text faces.
#pragma once

#include <string>
#include <vector>

namespace ombrax::platform {

// Those of `families` the desktop has a face of, in the same order. A family counts by its own name
// (case aside), not through a substitute the desktop would offer in its place.
std::vector<std::string> installed_font_families(const std::vector<std::string>& families);

}  // namespace ombrax::platform
