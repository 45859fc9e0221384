#include "games/chunk_fetch.h"

#include <zstd.h>

#include <algorithm>
#include <system_error>

#include "games/download.h"
#include "util/crypto.h"
#include "util/zstd.h"

namespace ombrax {

ChunkFetcher::ChunkFetcher(const HttpClient& client, std::string store_url, size_t connections)
    : client_(client), store_url_(std::move(store_url)), connections_(std::max<size_t>(1, connections)) {
  // A chunk that stops arriving fails like a stalled download (the patch client alone has no bound).
  client_.stall_timeout_s = download_stall_seconds();
}

ChunkFetcher::~ChunkFetcher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  work_.notify_all();
  for (std::thread& t : workers_) t.join();
}

uint64_t ChunkFetcher::request(const Digest& digest, uint32_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (workers_.empty()) {
    try {
      for (size_t i = 0; i < connections_; ++i) workers_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      // fewer workers than asked for; with none, take() fetches itself
    }
  }
  const uint64_t ticket = next_ticket_++;
  queue_.push_back(Job{ticket, digest, size});
  lock.unlock();
  work_.notify_one();
  return ticket;
}

Result<std::string> ChunkFetcher::take(uint64_t ticket) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (workers_.empty()) {
    // No thread could be started: fetch the queued job of this ticket here.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->ticket != ticket) continue;
      Job job = *it;
      queue_.erase(it);
      lock.unlock();
      return fetch(client_, job);
    }
    return Err{"no such chunk request"};
  }
  done_.wait(lock, [&] { return results_.count(ticket) != 0; });
  auto it = results_.find(ticket);
  Result<std::string> out = std::move(it->second);
  results_.erase(it);
  return out;
}

void ChunkFetcher::drop_all() {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  results_.clear();
  dropped_below_ = next_ticket_;
}

void ChunkFetcher::run() {
  // Each worker keeps its own connection from chunk to chunk.
  HttpClient client = client_;
  client.pool = make_connection_pool();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    Job job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    Result<std::string> got = fetch(client, job);
    lock.lock();
    if (job.ticket >= dropped_below_) results_.emplace(job.ticket, std::move(got));
    done_.notify_all();
  }
}

Result<std::string> ChunkFetcher::fetch(const HttpClient& client, const Job& job) {
  HttpRequest request;
  request.url = store_url_ + digest_hex(job.digest);
  // A frame never needs more than the bound of its content; a longer body is not read.
  request.max_body_bytes = ZSTD_compressBound(job.size);
  Result<HttpResponse> response = http_send(client, request);
  // One more try after a broken connection (a server may close a kept connection at any time).
  if (!response) response = http_send(client, request);
  if (!response) return Err{response.error()};
  if (response->status >= 400 && response->status <= 599) return Err{describe_http_status(response->status, request.url)};
  if (response->too_large) return Err{"받은 조각이 너무 커요"};
  if (!response->body_error.empty()) return Err{response->body_error};
  wire_bytes_.fetch_add(response->body.size());
  Result<std::string> plain = zstd_decompress_exact(response->body, job.size);
  if (!plain) return Err{plain.error()};
  Sha256 sha;
  sha.update(*plain);
  if (sha.raw_final() != std::string_view(reinterpret_cast<const char*>(job.digest.data()), job.digest.size())) {
    return Err{"파일이 손상됐어요 (해시 불일치)"};
  }
  return plain;
}

}  // namespace ombrax
