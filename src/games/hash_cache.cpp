#include "games/hash_cache.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "util/crypto.h"
#include "util/json.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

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
  Result<std::string> text = platform::read_whole_file(file);
  if (!text) return {};
  HashCache cache;
  CacheReader reader(&cache);
  if (!nlohmann::json::sax_parse(*text, &reader) || !reader.complete()) return {};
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
    text += json_string(p);
    text += ":[";
    text += std::to_string(e.size);
    text += ',';
    text += std::to_string(e.mtime);
    text += ',';
    text += json_string(e.digest);
    text += ']';
  }
  text += "}}";
  fs::path temp = file;
  temp += ".tmp";
  (void)platform::write_file_durably(file, temp, text);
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

Examined examine(const FileEntry& e, const fs::path& full, const HashCache& cache,
                 const std::function<void(size_t)>& on_hashed) {
  Examined out;
  auto it = cache.find(e.p);
  const bool cached = it != cache.end() && it->second.size == e.s;
  if (cached) {
    // Most files are unchanged: their stored digest holds while size and time agree.
    const std::optional<platform::FileInfo> info = platform::file_info(full);
    if (!info || !info->regular || info->size != e.s) return out;
    if (it->second.mtime == info->mtime_secs) {
      out.in_order = !it->second.digest.empty() && same_digest(it->second.digest, e.h);
      return out;
    }
  }
  // Opened first and asked through the handle: one lookup of the path, and what is hashed is what
  // was examined.
  Result<platform::File> in = platform::open_for_reading(full);
  if (!in) {
    // There but unreadable: stored with an empty digest, which matches nothing.
    const std::optional<platform::FileInfo> there = platform::file_info(full);
    if (there && there->regular && there->size == e.s) out.fresh = CacheEntry{e.s, there->mtime_secs, ""};
    return out;
  }
  const std::optional<platform::FileInfo> info = in->info();
  if (!info || !info->regular || info->size != e.s) return out;
  std::string digest;
  {
    Result<std::string> h = sha256_open_file_hex(*in, *info, on_hashed);
    digest = h ? *h : std::string();
    out.fresh = CacheEntry{e.s, info->mtime_secs, digest};
  }
  out.in_order = !digest.empty() && same_digest(digest, e.h);
  return out;
}

}  // namespace

Result<CheckOutcome> check_files(const std::vector<FileEntry>& files, const fs::path& install_dir,
                                 HashCache& cache, ProgressMeter* meter, const std::atomic<bool>* cancel) {
  // Paths are vetted first. A refused one ends the check there: the entries before it are still
  // examined (and their members stored), those after it are not.
  // (As text here: the paths are made on the examining threads.)
  std::vector<std::string> rels;
  rels.reserve(files.size());
  std::optional<std::string> refused;
  uint64_t listed_bytes = 0;
  for (const FileEntry& e : files) {
    listed_bytes += e.s;
    std::optional<std::string> rel = safe_relative_utf8(e.p);
    if (!rel) {
      refused = "잘못된 경로가 있어요: " + e.p;
      break;
    }
    rels.push_back(std::move(*rel));
  }
  const size_t n = rels.size();
  if (meter) meter->begin("check", listed_bytes, files.size());

  // Files are examined on every core, each taking the next entry; the cache is only read meanwhile.
  // An entry counts its bytes as they are hashed, and whatever was not hashed once it is examined.
  std::vector<Examined> results(n);
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
      if (cancel != nullptr && cancel->load()) {
        stopped = true;
        return;
      }
      uint64_t hashed = 0;
      std::function<void(size_t)> on_hashed;
      if (meter != nullptr) {
        on_hashed = [&hashed, meter](size_t piece) {
          hashed += piece;
          meter->add_bytes(piece);
        };
      }
      results[i] = examine(files[i], install_dir / path_from_utf8(rels[i]), cache, on_hashed);
      if (meter != nullptr) {
        meter->add_bytes(files[i].s > hashed ? files[i].s - hashed : 0);
        meter->add_files(1);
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
  if (meter != nullptr) meter->end();
  if (stopped) return Err{kJobCancelled};

  CheckOutcome out;
  for (size_t i = 0; i < n; ++i) {
    if (results[i].fresh) {
      auto [member, added] = cache.try_emplace(files[i].p, *results[i].fresh);
      if (added || !(member->second == *results[i].fresh)) {
        member->second = std::move(*results[i].fresh);
        out.cache_changed = true;
      }
    }
    if (!results[i].in_order) {
      out.pending.push_back(PendingFile{files[i].p, files[i].h, files[i].s, path_from_utf8(rels[i])});
    }
  }
  if (refused) return Err{*refused};
  return out;
}

}  // namespace ombrax
