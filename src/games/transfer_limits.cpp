// The no-data bound shared by file downloads and the manifest fetches. Apart from the downloader so
// that the manifest reader links without it.
#include <atomic>

#include "games/download.h"
#include "platform/files.h"

namespace ombrax {
namespace {

std::atomic<long> g_stall_seconds{30};

}  // namespace

long download_stall_seconds() { return g_stall_seconds.load(); }

void set_stall_timeout_for_testing(long seconds) { g_stall_seconds.store(seconds); }

namespace {
std::atomic<int64_t> g_free_space_override{-1};
}  // namespace

Result<uint64_t> download_free_space(const std::filesystem::path& folder) {
  const int64_t forced = g_free_space_override.load();
  if (forced >= 0) return static_cast<uint64_t>(forced);
  return platform::free_space(folder);
}

void set_free_space_for_testing(int64_t bytes) { g_free_space_override.store(bytes); }

}  // namespace ombrax
