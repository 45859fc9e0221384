#include "games/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "games/apply.h"
#include "games/progress_meter.h"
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
constexpr const char* kBadRange = "서버가 요청과 다른 부분을 보냈어요";
// Files from this size on are continued where a transfer stopped; smaller ones are fetched again
// whole (their validator would cost a file of its own each, more than the bytes it saves).
constexpr uint64_t kResumeFrom = 256 * 1024;
// How often a running transfer phase looks for a cancel request, at the longest.
constexpr int kCancelPollMs = 250;

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Beside each staging file: the validator (ETag or Last-Modified) that the server gave for its bytes.
fs::path validator_file(const fs::path& staging) {
  fs::path v = staging;
  v += ".validator";
  return v;
}

// True when a Content-Range ("bytes A-B/T") answers a request for the bytes from `offset` on of a
// file of `size` bytes: it starts exactly there, stays inside the file, and names its size or none.
bool range_continues(const std::string& content_range, uint64_t offset, uint64_t size) {
  std::string_view rest = content_range;
  // Reads the digits at the front of `rest` into `out`; false when there are none or too many.
  auto number = [&rest](uint64_t& out) {
    size_t n = 0;
    out = 0;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
      if (n == 19) return false;
      out = out * 10 + static_cast<uint64_t>(rest[n] - '0');
      ++n;
    }
    rest.remove_prefix(n);
    return n > 0;
  };
  auto literal = [&rest](std::string_view text) {
    if (rest.substr(0, text.size()) != text) return false;
    rest.remove_prefix(text.size());
    return true;
  };
  uint64_t first = 0, last = 0, total = 0;
  if (!literal("bytes ") || !number(first) || !literal("-") || !number(last) || !literal("/")) return false;
  if (first != offset || last < first || last >= size) return false;
  if (literal("*")) return rest.empty();
  return number(total) && rest.empty() && total == size;
}

// One distinct digest of the pending list: transferred once, on behalf of every record that has it.
struct Fetch {
  const PendingFile* first = nullptr;
  uint64_t sharers = 0;  // later records with the same digest, finished together with the first
  std::string url;
  fs::path staging;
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

  // A new attempt's body goes to `file`, whose first `offset` bytes an earlier attempt wrote and
  // `primed` has hashed already (a fresh hash when none). Only while no attempt is active.
  void start(platform::File file, std::unique_ptr<Sha256> primed = nullptr, uint64_t offset = 0) {
    worker_.start([this] { run(); });  // without it, push works inline
    file_ = std::move(file);
    sha_ = primed ? std::move(primed) : std::make_unique<Sha256>();
    error_.reset();
    written_ = offset;
    written_back_ = offset;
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

  // Writes what is still queued and closes the file: an attempt that broke off keeps every byte
  // that arrived, for the next one to continue.
  void keep() {
    if (!active_) return;
    (void)hand_over();  // a failure leaves the file shorter, which the next attempt continues
    drain();
    file_ = platform::File();
    active_ = false;
  }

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

// What the server said of the answer being received (the last header block: redirects and interim
// answers come before it).
struct Answer {
  long status = 0;
  std::string etag;
  std::string last_modified;
  std::string content_range;
};

// One of the four transfer places. Its easy handle lives as long as the phase, so the pool of open
// connections in the multi handle is reused from file to file.
struct Slot {
  CURL* easy = nullptr;
  SlotState state = SlotState::kIdle;
  const Fetch* fetch = nullptr;
  ProgressMeter* meter = nullptr;
  int attempt = 0;
  int max_attempts = kMaxAttempts;
  std::string last_error;
  Clock::time_point wake;
  uint64_t counted = 0;  // bytes of this fetch in the job's byte counter; never taken back

  // The current attempt.
  BodySink sink;
  uint64_t offset = 0;  // where this attempt's body starts in the staging file
  uint64_t tally = 0;   // body bytes of this attempt
  bool ranged = false;  // asked for the rest of a staging file
  bool discard = false; // the staging file cannot be continued: the next attempt starts over
  std::unique_ptr<Sha256> resume_sha;  // the staged bytes, hashed, for a ranged attempt
  curl_slist* headers = nullptr;
  Answer answer;
  std::string abort_text;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  ~Slot() { curl_slist_free_all(headers); }

  // The staging file is opened once the server has answered: continued after a 206 whose range
  // starts where the staged bytes end, started over after any other success.
  bool open_file() {
    if (sink.active()) return true;
    if (answer.status == 206) {
      if (!ranged || !range_continues(answer.content_range, offset, fetch->first->s)) {
        abort_text = kBadRange;
        discard = true;
        return false;
      }
      Result<platform::File> opened = platform::open_for_appending(fetch->staging);
      if (!opened) {
        abort_text = opened.error();
        return false;
      }
      sink.start(std::move(*opened), std::move(resume_sha), offset);
      return true;
    }
    offset = 0;
    resume_sha.reset();
    const bool resumable = fetch->first->s >= kResumeFrom;
    const fs::path validator = validator_file(fetch->staging);
    std::error_code ignored;
    if (resumable) fs::remove(validator, ignored);
    Result<platform::File> created = platform::create_for_writing(fetch->staging);
    if (!created) {
      abort_text = created.error();
      return false;
    }
    // What lets a later attempt continue these bytes: a strong ETag, else the time of the version.
    // Not made durable: bytes that a crash lost fail the digest and are fetched again.
    const std::string& mark = !answer.etag.empty() ? answer.etag : answer.last_modified;
    if (resumable && !mark.empty()) {
      if (Result<platform::File> v = platform::create_for_writing(validator); v) (void)v->write_all(mark.data(), mark.size());
    }
    sink.start(std::move(*created));
    return true;
  }

  // Counts the fetch's bytes up to `position` into the job's counter, once each.
  void count_to(uint64_t position) {
    if (position <= counted) return;
    meter->add_bytes(position - counted);
    counted = position;
  }
};

std::string trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  return std::string(v);
}

bool header_named(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* slot = static_cast<Slot*>(user);
  const size_t len = size * n;
  const std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    slot->answer = Answer{};  // a new answer begins
  } else if (header_named(line, "etag")) {
    std::string tag = trimmed(line.substr(5));
    if (tag.rfind("W/", 0) != 0) slot->answer.etag = std::move(tag);  // a weak tag may not ask for a range
  } else if (header_named(line, "last-modified")) {
    slot->answer.last_modified = trimmed(line.substr(14));
  } else if (header_named(line, "content-range")) {
    slot->answer.content_range = trimmed(line.substr(14));
  }
  if (len <= 2 && (len == 0 || data[0] == '\r' || data[0] == '\n')) {
    long status = 0;
    curl_easy_getinfo(slot->easy, CURLINFO_RESPONSE_CODE, &status);
    slot->answer.status = status;
    if (status >= 400 && status <= 599) {
      slot->abort_text = describe_http_status(status, slot->fetch->url);
      // The staged bytes are no part of what the server holds now.
      if (status == 416 && slot->ranged) slot->discard = true;
      return 0;
    }
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* slot = static_cast<Slot*>(user);
  const size_t len = size * n;
  if (!slot->open_file()) return CURL_WRITEFUNC_ERROR;
  if (slot->offset + slot->tally + len > slot->fetch->first->s) {
    slot->abort_text = kBodyTooLong;
    slot->discard = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (Status queued = slot->sink.push(data, len); !queued) {
    slot->abort_text = queued.error();
    return CURL_WRITEFUNC_ERROR;
  }
  slot->tally += len;
  slot->count_to(slot->offset + slot->tally);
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

// Removes a staging file and its validator; errors are ignored (the next attempt overwrites).
void discard_staging(const fs::path& staging) {
  std::error_code ignored;
  fs::remove(staging, ignored);
  fs::remove(validator_file(staging), ignored);
}

void hash_into(void* sha, const unsigned char* data, size_t size) { static_cast<Sha256*>(sha)->update(data, size); }

// The staged bytes that an attempt may continue: a regular staging file shorter than the listed size
// with a validator beside it, hashed. Nothing when there is none (or it cannot be read).
struct Staged {
  uint64_t size = 0;
  std::string validator;
  std::unique_ptr<Sha256> sha;
};
std::optional<Staged> continuable(const Fetch& fetch) {
  if (fetch.first->s < kResumeFrom) return std::nullopt;
  const std::optional<platform::FileInfo> info = platform::file_info(fetch.staging);
  if (!info || !info->regular || info->size == 0) return std::nullopt;
  if (info->size >= fetch.first->s) {
    discard_staging(fetch.staging);  // too long, or complete with other bytes (staged_already said so)
    return std::nullopt;
  }
  Result<std::string> validator = platform::read_whole_file(validator_file(fetch.staging));
  if (!validator || validator->empty() || validator->size() > 256 ||
      validator->find_first_of("\r\n") != std::string::npos) {
    return std::nullopt;
  }
  Result<platform::File> in = platform::open_for_reading(fetch.staging);
  if (!in) return std::nullopt;
  auto sha = std::make_unique<Sha256>();
  if (!in->stream_contents(info->size, hash_into, sha.get())) return std::nullopt;
  return Staged{info->size, std::move(*validator), std::move(sha)};
}

class Downloader {
 public:
  Downloader(const HttpClient& client, ProgressMeter& meter, const std::atomic<bool>* cancel, uint64_t total_bytes,
             uint64_t file_count, fs::path download_dir, uint64_t base_bytes, uint64_t base_files)
      : client_(client), meter_(meter), cancel_(cancel), total_bytes_(total_bytes), file_count_(file_count),
        base_bytes_(base_bytes), base_files_(base_files), download_dir_(std::move(download_dir)) {}

  ~Downloader() {
    for (Slot& slot : slots_) {
      if (slot.state == SlotState::kRunning) curl_multi_remove_handle(multi_, slot.easy);
      slot.sink.keep();  // a cancelled or abandoned transfer keeps what arrived
      if (slot.easy != nullptr) curl_easy_cleanup(slot.easy);
    }
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  Status run(const std::vector<Fetch>& fetches) {
    meter_.begin("download", total_bytes_, file_count_, base_bytes_, base_files_);
    Status st = transfer(fetches);
    meter_.end();
    if (!st) return st;
    if (Status flushed = flusher_.wait(); !flushed) return flushed;
    meter_.send(Progress{"apply", total_bytes_, total_bytes_, file_count_, file_count_, ""});
    return ok_status();
  }

 private:
  bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }

  Status transfer(const std::vector<Fetch>& fetches) {
    if (fetches.empty()) return ok_status();
    if (Status st = make_handles(); !st) return st;
    size_t next = 0;
    size_t finished = 0;
    while (finished < fetches.size()) {
      if (cancelled()) return Err{kJobCancelled};
      if (fatal_) return Err{*fatal_};
      const Clock::time_point now = Clock::now();
      for (Slot& slot : slots_) {
        if (slot.state == SlotState::kWaiting && slot.wake <= now) {
          if (slot.attempt >= slot.max_attempts) {
            return Err{slot.fetch->first->p + " 받기 실패: " + slot.last_error};
          }
          if (begin_attempt(slot)) ++finished;
        }
        while (slot.state == SlotState::kIdle && next < fetches.size()) {
          slot.fetch = &fetches[next++];
          slot.attempt = 0;
          slot.max_attempts = kMaxAttempts;
          slot.counted = 0;
          slot.last_error.clear();
          if (begin_attempt(slot)) ++finished;
        }
        if (cancelled()) return Err{kJobCancelled};
      }
      if (fatal_) return Err{*fatal_};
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
      if (fatal_) return Err{*fatal_};
      if (finished == fetches.size()) break;
      // A freed place takes the next file before anything waits; otherwise the wait would last until
      // the remaining transfers (perhaps none) have something to say.
      if (ended) continue;

      int wait_ms = kCancelPollMs;
      const Clock::time_point after = Clock::now();
      for (const Slot& slot : slots_) {
        if (slot.state != SlotState::kWaiting) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(slot.wake - after).count() + 1;
        wait_ms = static_cast<int>(std::clamp<long long>(left, 0, wait_ms));
      }
      mc = curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
      if (mc != CURLM_OK) return Err{curl_multi_strerror(mc)};
    }
    return ok_status();
  }

  Status make_handles() {
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return Err{"libcurl을 시작할 수 없어요"};
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(kMaxTransfers));
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(kMaxTransfers));
    for (Slot& slot : slots_) {
      slot.easy = curl_easy_init();
      if (slot.easy == nullptr) return Err{"libcurl을 시작할 수 없어요"};
      slot.meter = &meter_;
    }
    return ok_status();
  }

  // Starts one attempt. True when the fetch is finished at once because its staging file is complete.
  bool begin_attempt(Slot& slot) {
    ++slot.attempt;
    uint64_t size = 0;
    if (staged_already(*slot.fetch, &size)) {
      finish_fetch(slot);
      return true;
    }
    slot.offset = 0;
    slot.tally = 0;
    slot.ranged = false;
    slot.discard = false;
    slot.resume_sha.reset();
    slot.answer = Answer{};
    slot.abort_text.clear();
    slot.error_buffer[0] = '\0';
    curl_slist_free_all(slot.headers);
    slot.headers = nullptr;
    // Bytes an earlier attempt or job kept are asked for no more: the rest is requested, on the
    // condition that the server still has the version they came from (else it sends it all).
    if (std::optional<Staged> staged = continuable(*slot.fetch)) {
      slot.offset = staged->size;
      slot.ranged = true;
      slot.resume_sha = std::move(staged->sha);
      slot.headers = curl_slist_append(nullptr, ("If-Range: " + staged->validator).c_str());
      slot.count_to(staged->size);
    }
    CURL* easy = slot.easy;
    curl_easy_reset(easy);
    apply_client(easy, client_);
    curl_easy_setopt(easy, CURLOPT_URL, slot.fetch->url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (slot.ranged) {
      const std::string range = std::to_string(slot.offset) + "-";
      curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());  // copied by libcurl
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, slot.headers);
    }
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
    if (!error.empty() && !slot.discard) slot.sink.keep();
    std::string digest;
    if (error.empty()) {
      Result<std::string> body = slot.sink.finish();  // every chunk hashed and written
      if (body) digest = *body;
      else error = body.error();
    }
    const bool matched = error.empty() && same_digest(digest, slot.fetch->first->h);
    if (matched) {
      if (Status closed = flusher_.add(slot.sink.take_file(), slot.offset + slot.tally, slot.fetch->first->p); !closed) {
        error = closed.error();
      }
    }
    slot.sink.abandon();
    if (error.empty() && !matched) {
      discard_staging(slot.fetch->staging);
      error = kDigestMismatch;
      // Continued bytes that do not add up to the listed file are fetched whole once more, even
      // after the last attempt.
      if (slot.offset > 0 && slot.attempt >= slot.max_attempts) slot.max_attempts = slot.attempt + 1;
    }
    if (slot.discard) discard_staging(slot.fetch->staging);
    if (!error.empty()) {
      if (platform::is_out_of_space(error)) {
        // Another attempt would only fill the disk again.
        fatal_ = out_of_space_message();
        return false;
      }
      fail_attempt(slot, error);
      return false;
    }
    finish_fetch(slot);
    return true;
  }

  // The bytes of a failed attempt stay in the counter: they stay staged for the next attempt, or,
  // when discarded, are counted no second time as they arrive again, so progress never goes back.
  void fail_attempt(Slot& slot, const std::string& error) {
    slot.sink.abandon();
    slot.tally = 0;
    slot.last_error = error;
    slot.state = SlotState::kWaiting;
    slot.wake = Clock::now() + kRetryWait;
  }

  // The fetch's first record is staged; the records sharing its digest are finished with it.
  void finish_fetch(Slot& slot) {
    const uint64_t s = slot.fetch->first->s;
    slot.count_to(s);
    meter_.add_bytes(s * slot.fetch->sharers);
    meter_.add_files(1 + slot.fetch->sharers);
    slot.tally = 0;
    slot.state = SlotState::kIdle;
  }

  std::string out_of_space_message() const {
    const uint64_t done = meter_.bytes();
    const uint64_t left = total_bytes_ > done ? total_bytes_ - done : 0;
    Result<uint64_t> free = download_free_space(download_dir_);
    return space_shortage_message(left, free ? *free : 0);
  }

  const HttpClient& client_;
  ProgressMeter& meter_;
  const std::atomic<bool>* cancel_;
  const uint64_t total_bytes_;
  const uint64_t file_count_;
  const uint64_t base_bytes_;
  const uint64_t base_files_;
  const fs::path download_dir_;
  std::optional<std::string> fatal_;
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

std::string size_text(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0 || value >= 10.0) {
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

std::string space_shortage_message(uint64_t needed, uint64_t free) {
  return "저장 공간이 부족해요: " + size_text(needed) + " 필요, " + size_text(free) + " 남음";
}

Result<uint64_t> bytes_to_write(const std::vector<PendingFile>& pending, const fs::path& download_dir) {
  uint64_t need = 0;
  std::unordered_map<std::string, bool> seen;
  for (const PendingFile& rec : pending) {
    std::optional<fs::path> staging = staging_file(download_dir, rec.h);
    if (!staging) return Err{rec.p + " 받기 실패: 파일 목록의 해시가 올바르지 않아요"};
    if (!seen.emplace(lower_ascii(rec.h), true).second) {
      need += rec.s;  // placed as a copy of the shared staging file
      continue;
    }
    // Staged bytes that a transfer will keep: a complete file, or a part with its validator.
    const std::optional<platform::FileInfo> info = platform::file_info(*staging);
    uint64_t staged = info && info->regular && info->size <= rec.s ? info->size : 0;
    if (staged < rec.s && !platform::file_info(validator_file(*staging))) staged = 0;
    need += rec.s - staged;
  }
  return need;
}

Status download_pending(const std::vector<PendingFile>& pending, bool blobs, const std::string& patch_root,
                        const std::string& version_base_url, const fs::path& download_dir,
                        const HttpClient& client, ProgressMeter& meter, const std::atomic<bool>* cancel,
                        uint64_t built_bytes, uint64_t built_files) {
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
  // Nothing is fetched that the disk could not keep.
  if (Status room = check_free_space(pending, download_dir); !room) return room;
  Downloader downloader(client, meter, cancel, total_bytes + built_bytes, pending.size() + built_files, download_dir,
                        built_bytes, built_files);
  return downloader.run(fetches);
}

Status check_free_space(const std::vector<PendingFile>& pending, const fs::path& download_dir) {
  Result<uint64_t> need = bytes_to_write(pending, download_dir);
  if (!need) return Err{need.error()};
  if (*need > 0) {
    Result<uint64_t> free = download_free_space(download_dir);
    if (free && *need > *free) return Err{space_shortage_message(*need, *free)};
  }
  return ok_status();
}

}  // namespace ombrax
