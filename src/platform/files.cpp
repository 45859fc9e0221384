// The parts of the file API that are the same on every system, built on its per-system primitives.
#include "platform/files.h"

namespace fs = std::filesystem;

namespace ombrax::platform {

Status write_file_durably(const fs::path& target, const fs::path& temp, std::string_view bytes) {
  Status st = [&]() -> Status {
    Result<File> out = create_for_writing(temp);
    if (!out) return Err{out.error()};
    if (Status w = out->write_all(bytes.data(), bytes.size()); !w) return w;
    if (Status s = out->sync(); !s) return s;
    if (Status c = out->close(); !c) return c;
    return replace_file(temp, target);
  }();
  if (!st) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  return st;
}

}  // namespace ombrax::platform
