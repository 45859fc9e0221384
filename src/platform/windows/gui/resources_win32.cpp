// The page's files and icons of the Windows window: RCDATA resources of the executable, found by
// their resource paths through the table the build generates beside them. Resources are mapped with
// the image: nothing is copied or freed.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "shell/page_assets.h"

namespace ombrax {
namespace platform::webview2 {

struct NamedResource {
  const char* path;
  std::uint16_t id;
};
// launcher_resources.cpp, generated from the page and icon folders; ends with {nullptr, 0}.
extern const NamedResource kNamedResources[];

}  // namespace platform::webview2

std::optional<std::string_view> builtin_resource(const std::string& resource_path) {
  for (const auto* r = platform::webview2::kNamedResources; r->path != nullptr; ++r) {
    if (std::strcmp(r->path, resource_path.c_str()) != 0) continue;
    const HMODULE module = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(r->id), RT_RCDATA);
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) return std::nullopt;
    return std::string_view(static_cast<const char*>(data), SizeofResource(module, found));
  }
  return std::nullopt;
}

}  // namespace ombrax
