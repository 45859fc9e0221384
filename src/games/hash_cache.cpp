#include "games/hash_cache.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "util/crypto.h"
#include "util/json.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

constexpr size_t kHashBlock = 1024 * 1024;
constexpr uint64_t kCheckEventEvery = 25;

// Files at least this large are read on a helper thread while the caller hashes.
constexpr uint64_t kPipelineFrom = 4 * kHashBlock;
constexpr size_t kPipelineSlots = 4;

// Hashes `file` to its end with reading and hashing overlapped: a reader thread fills up to
// kPipelineSlots blocks ahead while this thread hashes. With the file in the page cache the copy
// out of the kernel costs about a quarter of the hashing time, and this hides it behind the hash.
// Returns the failed read's error, or nothing.
std::optional<std::string> hash_blocks_pipelined(platform::File& file, Sha256& sha) {
  std::vector<std::unique_ptr<unsigned char[]>> slots;
  for (size_t i = 0; i < kPipelineSlots; ++i) slots.emplace_back(new unsigned char[kHashBlock]);
  std::array<size_t, kPipelineSlots> lengths{};
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t filled = 0;    // blocks the reader has finished
  uint64_t hashed = 0;    // blocks this thread has finished
  bool at_end = false;    // the reader stopped: end of file or an error
  std::optional<std::string> read_error;

  auto read_all = [&] {
    for (;;) {
      uint64_t next;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return filled - hashed < kPipelineSlots; });
        next = filled;
      }
      const size_t slot = next % kPipelineSlots;
      Result<size_t> n = file.read_some(slots[slot].get(), kHashBlock);
      const bool more = n && *n > 0;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (more) {
          lengths[slot] = *n;
          ++filled;
        } else {
          if (!n) read_error = n.error();
          at_end = true;
        }
      }
      changed.notify_all();
      if (!more) return;
    }
  };

  std::thread reader;
  try {
    reader = std::thread(read_all);
  } catch (const std::system_error&) {
    // No thread to be had: read and hash one block after the other.
    for (;;) {
      Result<size_t> n = file.read_some(slots[0].get(), kHashBlock);
      if (!n) return n.error();
      if (*n == 0) return std::nullopt;
      sha.update(slots[0].get(), *n);
    }
  }
  for (;;) {
    size_t slot;
    size_t length;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return filled > hashed || at_end; });
      if (filled == hashed) break;
      slot = hashed % kPipelineSlots;
      length = lengths[slot];
    }
    sha.update(slots[slot].get(), length);
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++hashed;
    }
    changed.notify_all();
  }
  reader.join();
  return read_error;
}


// Reads the cache document event by event straight into the map: the duplicate check of a general
// JSON reader grows with the square of the member count, and caches have tens of thousands of them.
// Accepts exactly an object whose "items" (given once) is an object of [unsigned, unsigned, string]
// members, each name given once; other top-level members are skipped whatever they hold.
class CacheReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit CacheReader(HashCache* out) : out_(out) {}

  bool complete() const { return seen_items_ && depth_ == 0; }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool number_unsigned(number_unsigned_t v) override {
    if (skip_ != 0 || depth_ != 3) return scalar();
    if (element_ == 0) entry_.size = v;
    else if (element_ == 1) entry_.mtime = v;
    else return false;
    ++element_;
    return true;
  }
  bool string(string_t& v) override {
    if (skip_ != 0 || depth_ != 3) return scalar();
    if (element_ != 2) return false;
    entry_.digest = std::move(v);
    ++element_;
    return true;
  }

  bool start_object(std::size_t) override {
    if (skip_ != 0) return open();
    if (depth_ == 0) return open();
    if (depth_ == 1 && expect_items_) {
      expect_items_ = false;
      return open();
    }
    if (depth_ == 1) return begin_skip();
    return false;
  }
  bool start_array(std::size_t) override {
    if (skip_ != 0) return open();
    if (depth_ == 1 && !expect_items_) return begin_skip();
    if (depth_ != 2) return false;
    element_ = 0;
    entry_ = CacheEntry{};
    return open();
  }
  bool end_object() override { return end_container(); }
  bool end_array() override {
    if (skip_ == 0 && depth_ == 3) {
      if (element_ != 3) return false;
      (*out_)[member_] = std::move(entry_);
    }
    return end_container();
  }
  bool key(string_t& k) override {
    if (skip_ != 0) return true;
    if (depth_ == 1) {
      if (!root_keys_.insert(k).second) return false;
      if (k == "items") expect_items_ = seen_items_ = true;
      return true;
    }
    if (out_->count(k) != 0) return false;
    member_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A scalar is fine only inside a skipped value or as the value of an ignored top-level member.
  bool scalar() const { return skip_ != 0 || (depth_ == 1 && !expect_items_); }
  bool open() {
    ++depth_;
    return true;
  }
  bool begin_skip() {
    skip_ = ++depth_;
    return true;
  }
  bool end_container() {
    --depth_;
    if (skip_ != 0 && depth_ < skip_) skip_ = 0;
    return true;
  }

  HashCache* out_;
  int depth_ = 0;  // containers open: 1 the document, 2 "items", 3 a member's array
  int skip_ = 0;   // depth of the ignored value being skipped, 0 when none
  bool expect_items_ = false;
  bool seen_items_ = false;
  std::set<std::string> root_keys_;
  std::string member_;
  int element_ = 0;
  CacheEntry entry_;
};

}  // namespace

HashCache load_hash_cache(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  HashCache cache;
  CacheReader reader(&cache);
  if (!nlohmann::json::sax_parse(text, &reader) || !reader.complete()) return {};
  return cache;
}

void save_hash_cache(const fs::path& file, const HashCache& cache) {
  // Written member by member: a JSON object of tens of thousands of members would be slow to build.
  std::string text = R"({"items":{)";
  text.reserve(64 + cache.size() * 120);
  bool first = true;
  for (const auto& [p, e] : cache) {
    if (!first) text += ',';
    first = false;
    text += to_compact(Json(p));
    text += ":[";
    text += std::to_string(e.size);
    text += ',';
    text += std::to_string(e.mtime);
    text += ',';
    text += to_compact(Json(e.digest));
    text += ']';
  }
  text += "}}";
  fs::path temp = file;
  temp += ".tmp";
  (void)platform::write_file_durably(file, temp, text);
}

Result<std::string> hash_file(const fs::path& file) {
  const std::optional<platform::FileInfo> info = platform::file_info(file);
  Result<platform::File> in = platform::open_for_reading(file);
  if (!in) return Err{in.error()};
  const bool sized = info && info->regular;
  const uint64_t size = sized ? info->size : 0;
  Sha256 sha;
  std::optional<std::string> error;
  if (sized && size >= kPipelineFrom) {
    error = hash_blocks_pipelined(*in, sha);
  } else {
    // Small files need no 1 MiB buffer; one more byte lets the first read already see the end.
    const size_t block = sized && size < kHashBlock ? static_cast<size_t>(size) + 1 : kHashBlock;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[block]);
    for (;;) {
      Result<size_t> n = in->read_some(buffer.get(), block);
      if (!n) error = n.error();
      if (!n || *n == 0) break;
      sha.update(buffer.get(), *n);
    }
  }
  if (error) return Err{*error};
  return sha.hex_final();
}

uint64_t file_mtime_secs(const fs::path& file) {
  const std::optional<platform::FileInfo> info = platform::file_info(file);
  return info ? info->mtime_secs : 0;
}

bool same_digest(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

namespace {

// What the check found for one manifest entry.
struct Examined {
  bool in_order = false;
  std::optional<CacheEntry> fresh;  // a digest computed now, to be stored as the entry's member
};

Examined examine(const FileEntry& e, const fs::path& full, const HashCache& cache) {
  Examined out;
  const std::optional<platform::FileInfo> info = platform::file_info(full);
  if (!info || !info->regular || info->size != e.s) return out;
  std::string digest;
  auto it = cache.find(e.p);
  if (it != cache.end() && it->second.size == e.s && it->second.mtime == info->mtime_secs) {
    digest = it->second.digest;
  } else {
    Result<std::string> h = hash_file(full);
    digest = h ? *h : std::string();
    out.fresh = CacheEntry{e.s, info->mtime_secs, digest};
  }
  out.in_order = !digest.empty() && same_digest(digest, e.h);
  return out;
}

}  // namespace

Result<std::vector<PendingFile>> check_files(const std::vector<FileEntry>& files, const fs::path& install_dir,
                                             HashCache& cache, const ProgressSink& progress) {
  // Paths are vetted first. A refused one ends the check there: the entries before it are still
  // examined (and their members stored), those after it are not.
  std::vector<fs::path> rels;
  rels.reserve(files.size());
  std::optional<std::string> refused;
  for (const FileEntry& e : files) {
    std::optional<fs::path> rel = safe_relative_path(e.p);
    if (!rel) {
      refused = "잘못된 경로가 있어요: " + e.p;
      break;
    }
    rels.push_back(std::move(*rel));
  }
  const size_t n = rels.size();
  const uint64_t total = files.size();

  // Files are examined on every core, each taking the next entry; the cache is only read meanwhile.
  // Progress follows manifest order: an event goes out once every entry up to it is examined.
  std::vector<Examined> results(n);
  std::vector<bool> finished(n, false);
  std::atomic<size_t> next{0};
  std::mutex mutex;
  size_t reported = 0;  // leading entries whose turn for an event has passed
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      results[i] = examine(files[i], install_dir / rels[i], cache);
      std::lock_guard<std::mutex> lock(mutex);
      finished[i] = true;
      for (; reported < n && finished[reported]; ++reported) {
        if (reported % kCheckEventEvery == 0 && progress) progress(Progress{"check", reported, total, 0, 0, ""});
      }
    }
  };
  const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < std::min(cores, n); ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers: the entries are shared by whoever runs
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();

  std::vector<PendingFile> pending;
  for (size_t i = 0; i < n; ++i) {
    if (results[i].fresh) cache[files[i].p] = std::move(*results[i].fresh);
    if (!results[i].in_order) pending.push_back(PendingFile{files[i].p, files[i].h, files[i].s, rels[i]});
  }
  if (refused) return Err{*refused};
  return pending;
}

}  // namespace ombrax
