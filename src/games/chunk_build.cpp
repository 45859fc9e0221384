#include "games/chunk_build.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <system_error>

#include "games/apply.h"
#include "games/download.h"
#include "platform/files.h"
#include "util/crypto.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// Chunks fetched ahead of the one being written: enough to keep every connection busy while the
// writer copies local chunks, few enough to bound memory (at most this many chunks of the maximum).
constexpr size_t kFetchAhead = 8 * kChunkConnections;
constexpr const char* kDigestMismatch = "파일이 손상됐어요 (해시 불일치)";

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool has_digest(std::string_view bytes, const Digest& d) {
  Sha256 sha;
  sha.update(bytes);
  return sha.raw_final() == std::string_view(reinterpret_cast<const char*>(d.data()), d.size());
}

bool read_at(std::istream& in, uint64_t offset, uint32_t size, std::string& out) {
  out.resize(size);
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out.data(), size);
  return static_cast<size_t>(in.gcount()) == size;
}

// Reads chunks of other files, keeping the last file open (chunks of one file come in runs).
class LocalReader {
 public:
  bool read(const LocalChunk& where, std::string& out) {
    if (!in_.is_open() || path_ != where.file) {
      in_.close();
      in_.clear();
      in_.open(where.file, std::ios::binary);
      path_ = where.file;
      if (!in_.is_open()) return false;
    }
    return read_at(in_, where.offset, where.size, out);
  }

 private:
  std::ifstream in_;
  fs::path path_;
};

enum class Source { kStaged, kSelf, kLocal, kFetch };

struct Step {
  Source source = Source::kFetch;
  uint64_t from = 0;  // kSelf: the offset of the same chunk earlier in this file
  uint64_t ticket = 0;
};

}  // namespace

void find_local_chunks(const std::vector<fs::path>& sources, const ChunkParams& params, DigestSet& wanted,
                       LocalChunks& found) {
  for (const fs::path& file : sources) {
    if (wanted.empty()) return;
    Sha256 sha;
    (void)chunk_file(file, params, [&](uint64_t offset, const unsigned char* data, size_t size) {
      sha.update(data, size);
      const std::string raw = sha.raw_final();
      Digest d;
      std::memcpy(d.data(), raw.data(), d.size());
      if (wanted.erase(d) != 0) found.emplace(d, LocalChunk{file, offset, static_cast<uint32_t>(size)});
      return !wanted.empty();
    });
  }
}

Status build_file(const ChunkedFile& file, const fs::path& staging, LocalChunks& local, ChunkFetcher& fetcher,
                  const std::function<void(uint64_t)>& on_bytes) {
  // What an earlier attempt left: chunks already at their place are kept, so a stopped job goes on
  // where it was.
  std::optional<platform::FileInfo> before = platform::file_info(staging);
  uint64_t staged_size = before && before->regular ? before->size : 0;
  if (!before) {
    Result<platform::File> created = platform::create_for_writing(staging);
    if (!created) return Err{created.error()};
  }
  std::fstream io(staging, std::ios::in | std::ios::out | std::ios::binary);
  if (!io.is_open()) return Err{"조각 파일을 열 수 없어요: " + staging.string()};

  std::vector<Step> steps(file.chunks.size());
  std::unordered_map<Digest, uint64_t, DigestHash> earlier;
  std::vector<size_t> to_fetch;
  std::string buf;
  for (size_t i = 0; i < file.chunks.size(); ++i) {
    const ChunkRef& c = file.chunks[i];
    Step& step = steps[i];
    if (c.offset + c.size <= staged_size && read_at(io, c.offset, c.size, buf) && has_digest(buf, c.digest)) {
      step.source = Source::kStaged;
    } else if (auto e = earlier.find(c.digest); e != earlier.end()) {
      step.source = Source::kSelf;
      step.from = e->second;
      continue;
    } else if (local.count(c.digest) != 0) {
      step.source = Source::kLocal;
    } else {
      step.source = Source::kFetch;
      to_fetch.push_back(i);
    }
    earlier.emplace(c.digest, c.offset);
  }

  size_t requested = 0;
  size_t taken = 0;
  auto top_up = [&] {
    while (requested < to_fetch.size() && requested - taken < kFetchAhead) {
      const ChunkRef& c = file.chunks[to_fetch[requested]];
      steps[to_fetch[requested]].ticket = fetcher.request(c.digest, c.size);
      ++requested;
    }
  };
  top_up();

  auto fail = [&](const std::string& text) -> Status {
    fetcher.drop_all();
    return Err{text};
  };

  LocalReader reader;
  Sha256 whole;
  for (size_t i = 0; i < file.chunks.size(); ++i) {
    const ChunkRef& c = file.chunks[i];
    const Step& step = steps[i];
    bool write = true;
    switch (step.source) {
      case Source::kStaged:
        if (!read_at(io, c.offset, c.size, buf)) return fail("조각 파일을 읽을 수 없어요: " + staging.string());
        write = false;
        break;
      case Source::kSelf:
        if (!read_at(io, step.from, c.size, buf)) return fail("조각 파일을 읽을 수 없어요: " + staging.string());
        break;
      case Source::kLocal:
        // Not hashed again here: the file's digest below decides, and a source changed since it was
        // cut fails that check (the file then goes whole). A source cut short is fetched instead.
        if (!reader.read(local.at(c.digest), buf)) {
          Result<std::string> got = fetcher.take(fetcher.request(c.digest, c.size));
          if (!got) return fail(got.error());
          buf = std::move(*got);
        }
        break;
      case Source::kFetch: {
        Result<std::string> got = fetcher.take(step.ticket);
        ++taken;
        top_up();
        if (!got) return fail(got.error());
        buf = std::move(*got);
        break;
      }
    }
    if (write) {
      io.clear();
      io.seekp(static_cast<std::streamoff>(c.offset));
      io.write(buf.data(), static_cast<std::streamsize>(buf.size()));
      if (!io) return fail("조각 파일에 쓸 수 없어요: " + staging.string());
    }
    whole.update(buf);
    if (on_bytes) on_bytes(c.size);
  }
  io.flush();
  const bool written = static_cast<bool>(io);
  io.close();
  if (!written) return fail("조각 파일에 쓸 수 없어요: " + staging.string());
  std::error_code ec;
  if (staged_size > file.s) {
    fs::resize_file(staging, file.s, ec);
    if (ec) return fail(ec.message());
  }
  if (whole.raw_final() != std::string_view(reinterpret_cast<const char*>(file.h.data()), file.h.size())) {
    fs::remove(staging, ec);
    return fail(kDigestMismatch);
  }
  for (const ChunkRef& c : file.chunks) local.try_emplace(c.digest, LocalChunk{staging, c.offset, c.size});
  return ok_status();
}

namespace {

// The index the manifest names, or why it cannot be used.
Result<ChunkIndex> fetch_chunk_index(const HttpClient& client, const ChunkIndexRef& ref, const Manifest& manifest,
                                     const std::string& version_base_url) {
  if (!is_sha256_hex(ref.h) || ref.s == 0 || ref.s > kChunkIndexMaxBytes) return Err{"unusable chunk index entry"};
  HttpRequest request;
  request.url = version_base_url + "/" + kChunkIndexName;
  request.max_body_bytes = ref.s;
  HttpClient bounded = client;
  bounded.stall_timeout_s = download_stall_seconds();
  Result<HttpResponse> response = http_send(bounded, request);
  if (!response) return Err{response.error()};
  if (response->status >= 400 && response->status <= 599) return Err{describe_http_status(response->status, request.url)};
  if (response->too_large || response->body.size() != ref.s) return Err{"the chunk index has another size"};
  if (!response->body_error.empty()) return Err{response->body_error};
  if (!same_digest(sha256_hex(response->body), ref.h)) return Err{"the chunk index has another digest"};
  Result<ChunkIndex> index = read_chunk_index(response->body);
  if (!index) return Err{index.error()};
  if (Status matches = check_chunk_index(*index, manifest); !matches) return Err{matches.error()};
  return index;
}

}  // namespace

ChunkStep build_pending_from_chunks(const std::vector<PendingFile>& pending, const Manifest& manifest,
                                    const std::string& patch_root, const std::string& version_base_url,
                                    const fs::path& install_dir, const fs::path& download_dir,
                                    const HttpClient& client, ProgressMeter& meter,
                                    const std::atomic<bool>* cancel) {
  ChunkStep step;
  if (!manifest.chunks || pending.empty()) {
    step.remaining = pending;
    return step;
  }
  uint64_t total = 0;
  for (const PendingFile& rec : pending) total += rec.s;
  meter.begin("download", total, pending.size());

  Result<ChunkIndex> index = fetch_chunk_index(client, *manifest.chunks, manifest, version_base_url);
  if (!index) {
    step.remaining = pending;
    return step;
  }
  std::unordered_map<std::string_view, const ChunkedFile*> by_path;
  for (const ChunkedFile& f : index->files) by_path.emplace(f.p, &f);

  // One build per distinct digest; the records sharing it use the same staging file.
  struct Build {
    const PendingFile* rec;
    const ChunkedFile* file;
    uint64_t sharers = 0;
  };
  std::vector<Build> builds;
  std::unordered_map<std::string, size_t> build_of_digest;
  for (const PendingFile& rec : pending) {
    auto it = by_path.find(rec.p);
    if (it == by_path.end()) continue;
    auto [b, fresh] = build_of_digest.emplace(lower_ascii(rec.h), builds.size());
    if (fresh) builds.push_back(Build{&rec, it->second, 0});
  }
  for (const PendingFile& rec : pending) {
    auto b = build_of_digest.find(lower_ascii(rec.h));
    if (b != build_of_digest.end() && builds[b->second].rec != &rec) ++builds[b->second].sharers;
  }

  // Chunks the machine may have already: the old content of each pending file first (an update most
  // often changes a file in place), then the game's other files.
  DigestSet wanted;
  for (const Build& b : builds) {
    for (const ChunkRef& c : b.file->chunks) wanted.insert(c.digest);
  }
  std::vector<fs::path> sources;
  std::unordered_set<std::string> pending_paths;
  for (const PendingFile& rec : pending) {
    pending_paths.insert(rec.p);
    if (platform::file_info(install_dir / rec.rel)) sources.push_back(install_dir / rec.rel);
  }
  for (const FileEntry& e : manifest.files) {
    if (pending_paths.count(e.p) != 0) continue;
    std::optional<fs::path> rel = safe_relative_path(e.p);
    if (rel && platform::file_info(install_dir / *rel)) sources.push_back(install_dir / *rel);
  }
  LocalChunks local;
  find_local_chunks(sources, index->params, wanted, local);

  ChunkFetcher fetcher(client, patch_root + "/chunks/", kChunkConnections);
  std::unordered_set<std::string> built;
  for (const Build& b : builds) {
    std::optional<fs::path> staging = staging_file(download_dir, b.rec->h);
    if (!staging) continue;
    if (cancel != nullptr && cancel->load()) break;
    // A file that cannot be built goes whole; the download's phase then starts again from what was
    // built, so its bytes are not counted twice.
    Status st = build_file(*b.file, *staging, local, fetcher, [&](uint64_t n) { meter.add_bytes(n); });
    if (!st) continue;
    built.insert(lower_ascii(b.rec->h));
    meter.add_bytes(b.rec->s * b.sharers);
    meter.add_files(1 + b.sharers);
    step.built_bytes += b.rec->s * (1 + b.sharers);
    step.built_files += 1 + b.sharers;
  }
  meter.end();
  for (const PendingFile& rec : pending) {
    if (built.count(lower_ascii(rec.h)) == 0) step.remaining.push_back(rec);
  }
  return step;
}

}  // namespace ombrax
