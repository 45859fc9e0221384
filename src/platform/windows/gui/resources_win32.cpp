// The page's files and icons of the Windows window: RCDATA resources of the executable, named by
// their resource paths. Resources are mapped with the image: nothing is copied or freed.
#include <windows.h>

#include "platform/windows/wide.h"
#include "shell/page_assets.h"

namespace ombrax {

std::optional<std::string_view> builtin_resource(const std::string& resource_path) {
  const HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, platform::win::widen(resource_path).c_str(), RT_RCDATA);
  if (found == nullptr) return std::nullopt;
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return std::nullopt;
  return std::string_view(static_cast<const char*>(data), SizeofResource(module, found));
}

}  // namespace ombrax
