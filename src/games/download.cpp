#include "games/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "games/apply.h"
#include "platform/files.h"
#include "util/crypto.h"
#include "util/url.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace ombrax {
namespace {

constexpr size_t kMaxTransfers = 4;
constexpr int kMaxAttempts = 3;
constexpr auto kRetryWait = std::chrono::milliseconds(1500);
constexpr auto kEventGap = std::chrono::nanoseconds(150'000'000);
constexpr long kReceiveBufferBytes = 256 * 1024;
constexpr const char* kDigestMismatch = "파일이 손상됐어요 (해시 불일치)";
constexpr const char* kBodyTooLong = "받은 파일이 목록의 크기보다 커요";

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// One distinct digest of the pending list: transferred once, on behalf of every record that has it.
struct Fetch {
  const PendingFile* first = nullptr;
  uint64_t sharers = 0;  // later records with the same digest, finished together with the first
  std::string url;
  fs::path staging;
};

struct Counters {
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> files{0};
};

// A helper thread started on first need, or never when the system has none to give (its owner then
// does the work itself), and joined when its owner goes.
class LazyThread {
 public:
  // Starts `body` unless tried before; true while a thread runs it.
  template <class Body>
  bool start(Body body) {
    if (!thread_.joinable() && !tried_) {
      tried_ = true;
      try {
        thread_ = std::thread(std::move(body));
      } catch (const std::system_error&) {
        // none to be had
      }
    }
    return thread_.joinable();
  }
  bool running() const { return thread_.joinable(); }
  // Tells the thread to stop (`stop` set under `mutex`, `wake` notified) and waits for it.
  void stop(std::mutex& mutex, bool& stop, std::condition_variable& wake) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    wake.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  bool tried_ = false;
};

// Hashes and writes one transfer's body on a thread of its own, so the transfer thread only
// receives and decrypts while other cores hash and write. Chunks are copied into a bounded queue; a
// full queue holds the transfer back (the hash or the disk is then the slower side anyway). Without a
// thread to be had, chunks are hashed and written as they arrive.
class BodySink {
 public:
  BodySink() = default;
  ~BodySink() { worker_.stop(mutex_, stop_, work_); }
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;

  // True from `start` until `finish` or `abandon`: the attempt's staging file is open.
  bool active() const { return active_; }

  // A new attempt's body goes to `file`. Only while no attempt is active.
  void start(platform::File file) {
    worker_.start([this] { run(); });  // without it, push works inline
    file_ = std::move(file);
    sha_ = std::make_unique<Sha256>();
    error_.reset();
    written_ = 0;
    written_back_ = 0;
    active_ = true;
  }

  // Takes a copy of the chunk. Fails with the attempt's first write error. Chunks (a TLS record
  // each, some 16 KiB) are gathered into batches of kBatch before the worker gets them: handed over
  // one by one, each cost a lock and a wake-up, and the two threads spent much of their time waking
  // and waiting for each other.
  Status push(const char* data, size_t len) {
    if (!worker_.running()) {
      if (!error_) error_ = consume(data, len);
      return error_ ? Status{Err{*error_}} : ok_status();
    }
    if (!batch_.empty() && batch_.size() + len > kBatch) {
      if (Status handed = hand_over(); !handed) return handed;
    }
    if (batch_.capacity() == 0) batch_.reserve(kBatch);
    batch_.insert(batch_.end(), data, data + len);
    return ok_status();
  }

  // Waits for every queued chunk: the body's digest, or the first error. The file stays open for
  // take_file (or abandon, which closes it).
  Result<std::string> finish() {
    (void)hand_over();  // a failure is the error_ read below
    drain();
    active_ = false;
    if (error_) return Err{*error_};
    file_.start_writeback(written_back_, written_ - written_back_);
    return sha_->hex_final();
  }

  // The finished attempt's file, still open.
  platform::File take_file() { return std::move(file_); }

  // Drops what is still queued and closes the file: the attempt failed elsewhere.
  void abandon() {
    batch_.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.clear();
      queued_ = 0;
    }
    room_.notify_all();
    drain();
    file_ = platform::File();
    active_ = false;
  }

 private:
  static constexpr size_t kMaxQueued = 2 * 1024 * 1024;
  static constexpr size_t kBatch = 256 * 1024;
  static constexpr size_t kMaxSpare = 8;
  // Written bytes are handed to the disk in steps of this size while the transfer goes on, so the
  // flush before the version is recorded finds little left to write.
  static constexpr uint64_t kWritebackStep = 8 * 1024 * 1024;

  std::optional<std::string> consume(const char* data, size_t len) {
    sha_->update(data, len);
    if (Status written = file_.write_all(data, len); !written) return written.error();
    written_ += len;
    if (written_ - written_back_ >= kWritebackStep) {
      file_.start_writeback(written_back_, written_ - written_back_);
      written_back_ = written_;
    }
    return std::nullopt;
  }

  // Queues the gathered batch for the worker, once the queue has room.
  Status hand_over() {
    if (batch_.empty()) return ok_status();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      room_.wait(lock, [&] { return queued_ < kMaxQueued || error_; });
      if (error_) {
        batch_.clear();
        return Err{*error_};
      }
      queued_ += batch_.size();
      queue_.push_back(std::move(batch_));
      batch_ = std::vector<char>();
      if (!spare_.empty()) {
        batch_ = std::move(spare_.back());
        spare_.pop_back();
        batch_.clear();
      }
    }
    work_.notify_one();  // outside the lock: woken inside it, the worker would wait for it at once
    return ok_status();
  }

  void drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      std::vector<char> chunk = std::move(queue_.front());
      queue_.pop_front();
      const bool skip = error_.has_value();  // only this thread sets it while an attempt runs
      busy_ = true;
      lock.unlock();
      std::optional<std::string> failed = skip ? std::nullopt : consume(chunk.data(), chunk.size());
      lock.lock();
      busy_ = false;
      if (failed && !error_) error_ = std::move(failed);
      queued_ = queued_ >= chunk.size() ? queued_ - chunk.size() : 0;
      if (spare_.size() < kMaxSpare) spare_.push_back(std::move(chunk));
      const bool idle = queue_.empty();
      lock.unlock();
      room_.notify_all();
      if (idle) idle_.notify_all();
      lock.lock();
    }
  }

  // Touched by the transfer thread only while the worker is idle (after `drain`).
  platform::File file_;
  std::unique_ptr<Sha256> sha_;
  uint64_t written_ = 0;       // bytes of this attempt in the file
  uint64_t written_back_ = 0;  // of them, handed to the disk already
  bool active_ = false;

  LazyThread worker_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::condition_variable idle_;
  std::vector<char> batch_;  // the transfer thread's, gathered for the next hand-over
  std::deque<std::vector<char>> queue_;
  std::vector<std::vector<char>> spare_;
  size_t queued_ = 0;
  bool busy_ = false;
  bool stop_ = false;
  std::optional<std::string> error_;
};

// Makes finished staging files durable and closes them, on a thread of its own while the other
// transfers go on. The system's own write-out of what the transfers hand to the disk yields to other
// disk traffic, and the flush before the version is recorded then waited for the rest: 0.3 to 1.2 s
// of an install of 1 GiB on a virtual disk. Small files are closed at once and left to that flush
// (one flush each would cost more than their bytes), and so is every file while kMaxWaiting are
// waiting (a slow disk must not pile up open files), or when no thread is to be had. A file whose
// flush fails here fails its record without another attempt: every byte arrived with the right
// digest, and a new transfer would meet the same disk.
class Flusher {
 public:
  Flusher() = default;
  ~Flusher() {
    (void)wait();
    worker_.stop(mutex_, stop_, work_);
  }
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;

  // Takes the finished staging file of the record `p`, `size` bytes. A file closed at once reports
  // what the close said; one kept for the thread, at `wait`, as the record's failure.
  Status add(platform::File file, uint64_t size, const std::string& p) {
    if (size >= kMinFlushed && worker_.start([this] { run(); })) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (queue_.size() < kMaxWaiting) {
        queue_.push_back(Waiting{std::move(file), p});
        lock.unlock();
        work_.notify_one();
        return ok_status();
      }
    }
    return file.close();
  }

  // Once every file handed over is durable and closed: the first failure, if any.
  Status wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
    if (error_) return Err{*error_};
    return ok_status();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping
      Waiting next = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      Status synced = next.file.sync();
      Status closed = next.file.close();
      lock.lock();
      busy_ = false;
      const Status& failed = !synced ? synced : closed;
      if (!failed && !error_) error_ = next.p + " 받기 실패: " + failed.error();
      if (queue_.empty()) idle_.notify_all();
    }
  }

  static constexpr uint64_t kMinFlushed = 1024 * 1024;
  static constexpr size_t kMaxWaiting = 16;

  struct Waiting {
    platform::File file;
    std::string p;
  };

  LazyThread worker_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<Waiting> queue_;
  bool busy_ = false;
  bool stop_ = false;
  std::optional<std::string> error_;
};

enum class SlotState { kIdle, kRunning, kWaiting };

// One of the four transfer places. Its easy handle lives as long as the phase, so the pool of open
// connections in the multi handle is reused from file to file.
struct Slot {
  CURL* easy = nullptr;
  SlotState state = SlotState::kIdle;
  const Fetch* fetch = nullptr;
  Counters* counters = nullptr;
  int attempt = 0;
  std::string last_error;
  Clock::time_point wake;

  // The current attempt.
  BodySink sink;
  uint64_t tally = 0;
  std::string abort_text;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  // The staging file is created (truncated) once the server has answered, not before.
  bool open_file() {
    if (sink.active()) return true;
    Result<platform::File> created = platform::create_for_writing(fetch->staging);
    if (!created) {
      abort_text = created.error();
      return false;
    }
    sink.start(std::move(*created));
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* slot = static_cast<Slot*>(user);
  const size_t len = size * n;
  if (len <= 2 && (len == 0 || data[0] == '\r' || data[0] == '\n')) {
    long status = 0;
    curl_easy_getinfo(slot->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400 && status <= 599) {
      slot->abort_text = describe_http_status(status, slot->fetch->url);
      return 0;
    }
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* slot = static_cast<Slot*>(user);
  const size_t len = size * n;
  if (!slot->open_file()) return CURL_WRITEFUNC_ERROR;
  if (slot->tally + len > slot->fetch->first->s) {
    slot->abort_text = kBodyTooLong;
    return CURL_WRITEFUNC_ERROR;
  }
  if (Status queued = slot->sink.push(data, len); !queued) {
    slot->abort_text = queued.error();
    return CURL_WRITEFUNC_ERROR;
  }
  slot->tally += len;
  slot->counters->bytes.fetch_add(len);
  return len;
}

// A staging file left complete by an earlier job (or attempt) needs no transfer. A file of another
// size cannot hold the listed content, so it is not read at all.
bool staged_already(const Fetch& fetch, uint64_t* size) {
  const std::optional<platform::FileInfo> info = platform::file_info(fetch.staging);
  if (!info || !info->regular || info->size != fetch.first->s) return false;
  Result<std::string> digest = sha256_file_hex(fetch.staging);
  if (!digest || !same_digest(*digest, fetch.first->h)) return false;
  *size = info->size;
  return true;
}

class Downloader {
 public:
  Downloader(const HttpClient& client, const ProgressSink& progress, uint64_t total_bytes, uint64_t file_count)
      : client_(client), progress_(progress), total_bytes_(total_bytes), file_count_(file_count) {}

  ~Downloader() {
    for (Slot& slot : slots_) {
      if (slot.state == SlotState::kRunning) curl_multi_remove_handle(multi_, slot.easy);
      slot.sink.abandon();
      if (slot.easy != nullptr) curl_easy_cleanup(slot.easy);
    }
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  Status run(const std::vector<Fetch>& fetches) {
    last_event_ = Clock::now();
    send("download", counters_.bytes.load(), counters_.files.load());
    if (fetches.empty()) return finish();

    if (Status st = make_handles(); !st) return st;
    size_t next = 0;
    size_t finished = 0;
    while (finished < fetches.size()) {
      const Clock::time_point now = Clock::now();
      for (Slot& slot : slots_) {
        if (slot.state == SlotState::kWaiting && slot.wake <= now) {
          if (slot.attempt >= kMaxAttempts) {
            return Err{slot.fetch->first->p + " 받기 실패: " + slot.last_error};
          }
          if (begin_attempt(slot)) ++finished;
        }
        while (slot.state == SlotState::kIdle && next < fetches.size()) {
          slot.fetch = &fetches[next++];
          slot.attempt = 0;
          slot.last_error.clear();
          if (begin_attempt(slot)) ++finished;
        }
      }
      if (finished == fetches.size()) break;

      int running = 0;
      CURLMcode mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK) return Err{curl_multi_strerror(mc)};
      int queued = 0;
      bool ended = false;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Slot* slot = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &slot);
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi_, slot->easy);
        if (end_attempt(*slot, code)) ++finished;
        ended = true;
      }
      if (finished == fetches.size()) break;
      // A freed place takes the next file before anything waits; otherwise the wait would last until
      // the remaining transfers (perhaps none) have something to say.
      if (ended) continue;

      int wait_ms = 1000;
      const Clock::time_point after = Clock::now();
      for (const Slot& slot : slots_) {
        if (slot.state != SlotState::kWaiting) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(slot.wake - after).count() + 1;
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
      }
      mc = curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
      if (mc != CURLM_OK) return Err{curl_multi_strerror(mc)};
    }
    return finish();
  }

 private:
  Status make_handles() {
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return Err{"libcurl을 시작할 수 없어요"};
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(kMaxTransfers));
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(kMaxTransfers));
    for (Slot& slot : slots_) {
      slot.easy = curl_easy_init();
      if (slot.easy == nullptr) return Err{"libcurl을 시작할 수 없어요"};
      slot.counters = &counters_;
    }
    return ok_status();
  }

  // Starts one attempt. True when the fetch is finished at once because its staging file is complete.
  bool begin_attempt(Slot& slot) {
    ++slot.attempt;
    uint64_t size = 0;
    if (staged_already(*slot.fetch, &size)) {
      finish_fetch(slot, size, true);
      return true;
    }
    slot.tally = 0;
    slot.abort_text.clear();
    slot.error_buffer[0] = '\0';
    CURL* easy = slot.easy;
    curl_easy_reset(easy);
    apply_client(easy, client_);
    curl_easy_setopt(easy, CURLOPT_URL, slot.fetch->url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &slot);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, slot.error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &slot);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &slot);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // Fails an attempt on which nothing arrives for the stall time, while waiting for the answer too.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, download_stall_seconds());
    CURLMcode mc = curl_multi_add_handle(multi_, easy);
    if (mc != CURLM_OK) {
      fail_attempt(slot, curl_multi_strerror(mc));
      return false;
    }
    slot.state = SlotState::kRunning;
    return false;
  }

  // Settles a transfer that libcurl has ended. True when its fetch is finished.
  bool end_attempt(Slot& slot, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(slot.easy, CURLINFO_RESPONSE_CODE, &status);
    std::string error;
    if (!slot.abort_text.empty()) {
      error = slot.abort_text;
    } else if (code != CURLE_OK) {
      error = describe_curl_error(code, slot.error_buffer);
    } else if (status >= 400 && status <= 599) {
      error = describe_http_status(status, slot.fetch->url);
    } else if (!slot.open_file()) {  // an empty body still makes an (empty) staging file
      error = slot.abort_text;
    }
    std::string digest;
    if (error.empty()) {
      Result<std::string> body = slot.sink.finish();  // every chunk hashed and written
      if (body) digest = *body;
      else error = body.error();
    }
    const bool matched = error.empty() && same_digest(digest, slot.fetch->first->h);
    if (matched) {
      if (Status closed = flusher_.add(slot.sink.take_file(), slot.tally, slot.fetch->first->p); !closed) error = closed.error();
    }
    slot.sink.abandon();
    if (error.empty() && !matched) {
      std::error_code ignored;
      fs::remove(slot.fetch->staging, ignored);
      error = kDigestMismatch;
    }
    if (!error.empty()) {
      fail_attempt(slot, error);
      return false;
    }
    finish_fetch(slot, slot.tally, false);
    return true;
  }

  // Bytes of a failed attempt leave the counter again, so the progress never runs past the total.
  void fail_attempt(Slot& slot, const std::string& error) {
    slot.sink.abandon();
    counters_.bytes.fetch_sub(slot.tally);
    slot.tally = 0;
    slot.last_error = error;
    slot.state = SlotState::kWaiting;
    slot.wake = Clock::now() + kRetryWait;
  }

  // The fetch's first record is staged; the records sharing its digest are finished with it.
  void finish_fetch(Slot& slot, uint64_t staged_size, bool reused) {
    if (reused) counters_.bytes.fetch_add(staged_size);  // a transfer counted its bytes as they came
    counters_.bytes.fetch_add(staged_size * slot.fetch->sharers);
    counters_.files.fetch_add(1 + slot.fetch->sharers);
    slot.tally = 0;
    slot.state = SlotState::kIdle;
    const Clock::time_point now = Clock::now();
    if (now - last_event_ > kEventGap) {
      last_event_ = now;
      send("download", counters_.bytes.load(), counters_.files.load());
    }
  }

  Status finish() {
    if (Status flushed = flusher_.wait(); !flushed) return flushed;
    send("apply", total_bytes_, file_count_);
    return ok_status();
  }

  void send(const char* phase, uint64_t done, uint64_t files_done) {
    if (!progress_) return;
    const bool apply = std::strcmp(phase, "apply") == 0;
    progress_(Progress{phase, done, total_bytes_, apply ? file_count_ : files_done, file_count_, ""});
  }

  const HttpClient& client_;
  const ProgressSink& progress_;
  const uint64_t total_bytes_;
  const uint64_t file_count_;
  Counters counters_;
  Clock::time_point last_event_;
  CURLM* multi_ = nullptr;
  std::array<Slot, kMaxTransfers> slots_;
  Flusher flusher_;
};

}  // namespace

std::optional<std::string> content_url(const PendingFile& rec, bool blobs, const std::string& patch_root,
                                       const std::string& version_base_url) {
  if (!is_sha256_hex(rec.h)) return std::nullopt;
  if (blobs) return patch_root + "/blobs/" + lower_ascii(rec.h);
  return version_base_url + "/files/" + percent_encode_path(rec.p);
}

Status download_pending(const std::vector<PendingFile>& pending, bool blobs, const std::string& patch_root,
                        const std::string& version_base_url, const fs::path& download_dir,
                        const HttpClient& client, const ProgressSink& progress) {
  uint64_t total_bytes = 0;
  std::vector<Fetch> fetches;
  std::unordered_map<std::string, size_t> fetch_of_digest;
  for (const PendingFile& rec : pending) {
    total_bytes += rec.s;
    std::optional<std::string> url = content_url(rec, blobs, patch_root, version_base_url);
    std::optional<fs::path> staging = staging_file(download_dir, rec.h);
    if (!url || !staging) return Err{rec.p + " 받기 실패: 파일 목록의 해시가 올바르지 않아요"};
    auto [it, fresh] = fetch_of_digest.emplace(lower_ascii(rec.h), fetches.size());
    if (fresh) {
      fetches.push_back(Fetch{&rec, 0, std::move(*url), std::move(*staging)});
    } else {
      ++fetches[it->second].sharers;
    }
  }
  Downloader downloader(client, progress, total_bytes, pending.size());
  return downloader.run(fetches);
}

}  // namespace ombrax
