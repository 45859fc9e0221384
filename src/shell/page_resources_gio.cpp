// The page's files and icons of the Linux window: a compressed GIO resource bundle linked into the
// executable.
#include <gio/gio.h>

#include <map>
#include <mutex>

#include "shell/page_assets.h"

namespace ombrax {

std::optional<std::string_view> builtin_resource(const std::string& resource_path) {
  // Compressed entries are inflated on every lookup; media is fetched in many small ranges, so each
  // file is inflated once and kept. The bundle is a few megabytes and lives as long as the process.
  static std::mutex mu;
  static std::map<std::string, GBytes*> cache;
  std::lock_guard<std::mutex> lock(mu);
  auto it = cache.find(resource_path);
  if (it == cache.end()) {
    GBytes* bytes = g_resources_lookup_data(resource_path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr) return std::nullopt;
    it = cache.emplace(resource_path, bytes).first;
  }
  gsize len = 0;
  const void* data = g_bytes_get_data(it->second, &len);
  return std::string_view(static_cast<const char*>(data), len);
}

}  // namespace ombrax
