#include "games/hash_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "util/crypto.h"
#include "util/json.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

constexpr size_t kHashBlock = 1024 * 1024;
constexpr uint64_t kCheckEventEvery = 25;

uint64_t mtime_of(const struct stat& st) { return st.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(st.st_mtim.tv_sec); }

// Writes all bytes to a fresh file beside `target`, flushes it to disk and renames it over `target`.
bool replace_file(const fs::path& target, const std::string& bytes) {
  fs::path tmp = target;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (ok && left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else p += n, left -= static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

HashCache load_hash_cache(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return {};
  Result<Json> doc = parse_json_strict(text);
  if (!doc || !doc->is_object()) return {};
  auto items = doc->find("items");
  if (items == doc->end() || !items->is_object()) return {};
  HashCache cache;
  cache.reserve(items->size());
  for (auto it = items->begin(); it != items->end(); ++it) {
    const Json& v = it.value();
    if (!v.is_array() || v.size() != 3 || !is_unsigned_integer(v[0]) || !is_unsigned_integer(v[1]) ||
        !v[2].is_string()) {
      return {};
    }
    cache[it.key()] = CacheEntry{v[0].get<uint64_t>(), v[1].get<uint64_t>(), v[2].get<std::string>()};
  }
  return cache;
}

void save_hash_cache(const fs::path& file, const HashCache& cache) {
  Json items = Json::object();
  for (const auto& [p, e] : cache) items[p] = Json::array({e.size, e.mtime, e.digest});
  Json doc = Json::object();
  doc["items"] = std::move(items);
  replace_file(file, to_compact(doc));
}

Result<std::string> hash_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{std::strerror(errno)};
  struct stat st {};
  size_t block = kHashBlock;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<uint64_t>(st.st_size) < kHashBlock) {
    // Small files need no 1 MiB buffer; one more byte lets the first read already see the end.
    block = static_cast<size_t>(st.st_size) + 1;
  }
  // Tell the kernel the whole file is read front to back, so it reads ahead further.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[block]);
  Sha256 sha;
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string text = std::strerror(errno);
      ::close(fd);
      return Err{text};
    }
    if (n == 0) break;
    sha.update(buffer.get(), static_cast<size_t>(n));
  }
  ::close(fd);
  return sha.hex_final();
}

uint64_t file_mtime_secs(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return 0;
  return mtime_of(st);
}

bool same_digest(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

Result<std::vector<PendingFile>> check_files(const std::vector<FileEntry>& files, const fs::path& install_dir,
                                             HashCache& cache, const ProgressSink& progress) {
  std::vector<PendingFile> pending;
  const uint64_t n = files.size();
  for (uint64_t i = 0; i < n; ++i) {
    const FileEntry& e = files[i];
    std::optional<fs::path> rel = safe_relative_path(e.p);
    if (!rel) return Err{"잘못된 경로가 있어요: " + e.p};
    const fs::path full = install_dir / *rel;

    bool in_order = false;
    struct stat st {};
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == e.s) {
      const uint64_t mtime = mtime_of(st);
      std::string digest;
      auto it = cache.find(e.p);
      if (it != cache.end() && it->second.size == e.s && it->second.mtime == mtime) {
        digest = it->second.digest;
      } else {
        Result<std::string> h = hash_file(full);
        digest = h ? *h : std::string();
        cache[e.p] = CacheEntry{e.s, mtime, digest};
      }
      in_order = !digest.empty() && same_digest(digest, e.h);
    }
    if (!in_order) pending.push_back(PendingFile{e.p, e.h, e.s, *rel});
    if (i % kCheckEventEvery == 0 && progress) progress(Progress{"check", i, n, 0, 0, ""});
  }
  return pending;
}

}  // namespace ombrax
