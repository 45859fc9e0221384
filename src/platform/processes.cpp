// The parts of the process API that are the same on every system.
#include "platform/processes.h"

namespace fs = std::filesystem;

namespace ombrax::platform {

bool path_is_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) p = fs::absolute(path).lexically_normal();
  fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) f = fs::absolute(folder).lexically_normal();
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi) {
    if (fi->empty()) continue;  // a trailing separator leaves an empty last component
    if (pi == p.end() || !same_file_name(*pi, *fi)) return false;
    ++pi;
  }
  return true;
}

}  // namespace ombrax::platform
