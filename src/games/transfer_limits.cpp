// The no-data bound shared by file downloads and the manifest fetches. Apart from the downloader so
// that the manifest reader links without it.
#include <atomic>

#include "games/download.h"

namespace ombrax {
namespace {

std::atomic<long> g_stall_seconds{30};

}  // namespace

long download_stall_seconds() { return g_stall_seconds.load(); }

void set_stall_timeout_for_testing(long seconds) { g_stall_seconds.store(seconds); }

}  // namespace ombrax
