// Downloads chunks from a game's chunk store ("/chunks/" under its patch root) several at once, each
// checked before anyone sees it: decompressed with a hard limit at its listed size, then compared
// with its digest.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "games/chunk_index.h"
#include "util/http.h"
#include "util/result.h"

namespace ombrax {

// Workers that fetch queued chunks, each over a connection of its own that it keeps. Requests are
// started in the order they are queued; results are taken by ticket. Several plain HTTP/1.1 or HTTP/2
// connections side by side measured as fast as one multiplexed HTTP/2 connection over loopback and
// need no transfer loop of their own (bench/bench_delta.sh prints both).
class ChunkFetcher {
 public:
  // `store_url` is patch_root + "/chunks/". `connections` workers are started on first request.
  ChunkFetcher(const HttpClient& client, std::string store_url, size_t connections);
  ~ChunkFetcher();
  ChunkFetcher(const ChunkFetcher&) = delete;
  ChunkFetcher& operator=(const ChunkFetcher&) = delete;

  // Queues one chunk and returns its ticket.
  uint64_t request(const Digest& digest, uint32_t size);

  // Waits for a ticket's chunk: its plain bytes, or why it could not be had (the HTTP client's text,
  // a damaged or oversized frame, "파일이 손상됐어요 (해시 불일치)"). Each ticket is taken once.
  Result<std::string> take(uint64_t ticket);

  // Forgets every queued and unfinished ticket (a file's build has failed); their results are dropped.
  void drop_all();

  // Compressed bytes received so far.
  uint64_t wire_bytes() const { return wire_bytes_.load(); }

 private:
  struct Job {
    uint64_t ticket;
    Digest digest;
    uint32_t size;
  };
  void run();
  Result<std::string> fetch(const HttpClient& client, const Job& job);

  HttpClient client_;
  std::string store_url_;
  size_t connections_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<Job> queue_;
  std::map<uint64_t, Result<std::string>> results_;
  uint64_t next_ticket_ = 0;
  uint64_t dropped_below_ = 0;  // tickets under this one are forgotten
  bool stop_ = false;
  std::atomic<uint64_t> wire_bytes_{0};
};

}  // namespace ombrax
