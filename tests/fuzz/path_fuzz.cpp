// Checks the promises of the manifest path rule on arbitrary paths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "games/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view p(reinterpret_cast<const char*>(data), size);
  std::optional<std::filesystem::path> safe = ombrax::safe_relative_path(p);
  if (!safe) return 0;
  const std::string s = safe->string();
  // Accepted paths stay below the folder: relative, no root, no "..", ".", empty component, ":" or NUL,
  // no separator but "/", never a reserved first component.
  if (s.empty() || s.front() == '/' || s.back() == '/' || s.find(':') != std::string::npos ||
      s.find('\\') != std::string::npos || s.find('\0') != std::string::npos || s.find("//") != std::string::npos) {
    __builtin_trap();
  }
  bool first = true;
  for (const auto& part : *safe) {
    if (part == ".." || part == "." || part.empty()) __builtin_trap();
    if (first && (part == "_launcher" || part == "_update")) __builtin_trap();
    first = false;
  }
  // The rebuilt form is a fixed point.
  std::optional<std::filesystem::path> again = ombrax::safe_relative_path(s);
  if (!again || *again != *safe) __builtin_trap();
  (void)ombrax::is_sha256_hex(p);
  return 0;
}
