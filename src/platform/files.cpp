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

Result<std::string> read_whole_file(const fs::path& file) {
  Result<File> in = open_for_reading(file);
  if (!in) return Err{in.error()};
  const std::optional<FileInfo> info = in->info();
  // One byte more than the size, so that the first read already shows the end. Files that tell no
  // size (pipes, the kernel's generated files, which say 0) start from a page and grow.
  const bool sized = info && info->regular && info->size > 0;
  std::string text(sized ? static_cast<size_t>(info->size) + 1 : size_t{4096}, '\0');
  size_t used = 0;
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    Result<size_t> n = in->read_some(text.data() + used, text.size() - used);
    if (!n) return Err{n.error()};
    if (*n == 0) break;
    used += *n;
  }
  text.resize(used);
  return text;
}

}  // namespace ombrax::platform
