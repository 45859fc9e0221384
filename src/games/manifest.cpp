#include "games/manifest.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "games/download.h"
#include "games/windows_names.h"
#include "util/crypto.h"
#include "util/json.h"
#include "util/utf8.h"

namespace ombrax {
namespace {

// Field errors name the place ("files[3]: ") and the field in backquotes, so a damaged manifest can be
// found by eye.
std::string missing(const std::string& place, const char* key) {
  return place + "missing field `" + key + "`";
}
std::string mistyped(const std::string& place, const char* key, const char* expected) {
  return place + "invalid type for `" + key + "`: expected " + expected;
}

Result<std::string> string_field(const Json& obj, const std::string& place, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return Err{missing(place, key)};
  if (!it->is_string()) return Err{mistyped(place, key, "a string")};
  return it->get<std::string>();
}

Result<FileEntry> decode_entry(const Json& j, size_t index) {
  const std::string place = "files[" + std::to_string(index) + "]: ";
  if (!j.is_object()) return Err{place + "expected an object"};
  FileEntry e;
  Result<std::string> p = string_field(j, place, "p");
  if (!p) return Err{p.error()};
  e.p = std::move(*p);
  auto s = j.find("s");
  if (s == j.end()) return Err{missing(place, "s")};
  // Sizes are plain digits only: "-1", "1.0", "1e3" and anything beyond 64 bits are refused.
  if (!is_unsigned_integer(*s)) return Err{mistyped(place, "s", "an unsigned 64-bit integer")};
  e.s = s->get<uint64_t>();
  Result<std::string> h = string_field(j, place, "h");
  if (!h) return Err{h.error()};
  e.h = std::move(*h);
  return e;
}

bool failed(long status) { return status >= 400 && status <= 599; }

// GETs an unsigned body of at most `max_bytes`, failing like a file download when nothing arrives
// for the stall time (the patch client alone has no bound once connected).
Result<HttpResponse> get(const HttpClient& client, const std::string& url, uint64_t max_bytes) {
  HttpClient bounded = client;
  bounded.stall_timeout_s = download_stall_seconds();
  HttpRequest request;
  request.url = url;
  request.max_body_bytes = max_bytes;
  return http_send(bounded, request);
}

std::string too_large(const char* file) { return std::string("파일이 너무 커요: ") + file; }

// Reads a manifest of the usual shape, {"version": string, "blobs": boolean (optional), "chunks":
// {"h": string, "s": unsigned} (optional), "files": [{"p": string, "s": unsigned, "h": string}, ...]}
// with its members in any order, event by event
// straight into the records. Anything else (another member, a key given twice, a wrong type, a parse
// error) stops it, and the general reader then decides and names the fault. Building the whole
// document first costs several times the reading for a list of tens of thousands of files.
class PlainManifestReader : public nlohmann::json_sax<Json> {
 public:
  explicit PlainManifestReader(Manifest* out) : out_(out) {}

  bool complete() const { return state_ == State::kDone && has_version_ && has_files_; }
  // A piece of a document cut inside its list holds the list, and the other members or not.
  bool complete_piece() const { return state_ == State::kDone && has_files_; }
  bool has_version() const { return has_version_; }
  bool has_blobs() const { return has_blobs_; }
  bool has_chunks() const { return has_chunks_; }

  bool null() override { return false; }
  bool number_integer(number_integer_t) override { return false; }
  bool number_float(number_float_t, const string_t&) override { return false; }
  bool binary(binary_t&) override { return false; }
  bool boolean(bool v) override {
    if (state_ != State::kRootValue || key_ != Key::kBlobs) return false;
    out_->blobs = v;
    state_ = State::kRoot;
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (state_ == State::kChunksValue && key_ == Key::kS) {
      chunks_.s = v;
      state_ = State::kChunks;
      return true;
    }
    if (state_ != State::kEntryValue || key_ != Key::kS) return false;
    entry_.s = v;
    state_ = State::kEntry;
    return true;
  }
  bool string(string_t& v) override {
    if (state_ == State::kRootValue && key_ == Key::kVersion) {
      out_->version = std::move(v);
      state_ = State::kRoot;
      return true;
    }
    if (state_ == State::kChunksValue && key_ == Key::kH) {
      chunks_.h = std::move(v);
      state_ = State::kChunks;
      return true;
    }
    if (state_ != State::kEntryValue || (key_ != Key::kP && key_ != Key::kH)) return false;
    (key_ == Key::kP ? entry_.p : entry_.h) = std::move(v);
    state_ = State::kEntry;
    return true;
  }
  bool start_object(std::size_t) override {
    if (state_ == State::kStart) {
      state_ = State::kRoot;
      return true;
    }
    if (state_ == State::kRootValue && key_ == Key::kChunks) {
      chunk_keys_ = 0;
      state_ = State::kChunks;
      return true;
    }
    if (state_ != State::kFiles) return false;
    entry_ = FileEntry{};
    entry_keys_ = 0;
    state_ = State::kEntry;
    return true;
  }
  bool end_object() override {
    if (state_ == State::kRoot) {
      state_ = State::kDone;
      return true;
    }
    if (state_ == State::kChunks) {
      if (chunk_keys_ != 3) return false;
      out_->chunks = std::move(chunks_);
      state_ = State::kRoot;
      return true;
    }
    if (state_ != State::kEntry || entry_keys_ != 7) return false;
    out_->files.push_back(std::move(entry_));
    state_ = State::kFiles;
    return true;
  }
  bool start_array(std::size_t) override {
    if (state_ != State::kRootValue || key_ != Key::kFiles) return false;
    state_ = State::kFiles;
    return true;
  }
  bool end_array() override {
    if (state_ != State::kFiles) return false;
    state_ = State::kRoot;
    return true;
  }
  bool key(string_t& k) override {
    if (state_ == State::kRoot) {
      if (k == "version" && !has_version_) {
        has_version_ = true;
        key_ = Key::kVersion;
      } else if (k == "files" && !has_files_) {
        has_files_ = true;
        key_ = Key::kFiles;
      } else if (k == "blobs" && !has_blobs_) {
        has_blobs_ = true;
        key_ = Key::kBlobs;
      } else if (k == "chunks" && !has_chunks_) {
        has_chunks_ = true;
        key_ = Key::kChunks;
      } else {
        return false;
      }
      state_ = State::kRootValue;
      return true;
    }
    if (state_ == State::kChunks) {
      const int bit = k == "h" ? 1 : k == "s" ? 2 : 0;
      if (bit == 0 || (chunk_keys_ & bit) != 0) return false;
      chunk_keys_ |= bit;
      key_ = bit == 1 ? Key::kH : Key::kS;
      state_ = State::kChunksValue;
      return true;
    }
    if (state_ != State::kEntry || k.size() != 1) return false;
    const int bit = k[0] == 'p' ? 1 : k[0] == 's' ? 2 : k[0] == 'h' ? 4 : 0;
    if (bit == 0 || (entry_keys_ & bit) != 0) return false;
    entry_keys_ |= bit;
    key_ = bit == 1 ? Key::kP : bit == 2 ? Key::kS : Key::kH;
    state_ = State::kEntryValue;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class State { kStart, kRoot, kRootValue, kChunks, kChunksValue, kFiles, kEntry, kEntryValue, kDone };
  enum class Key { kVersion, kBlobs, kChunks, kFiles, kP, kS, kH };

  Manifest* out_;
  State state_ = State::kStart;
  Key key_ = Key::kVersion;
  bool has_version_ = false;
  bool has_files_ = false;
  bool has_blobs_ = false;
  bool has_chunks_ = false;
  int entry_keys_ = 0;  // p = 1, s = 2, h = 4
  int chunk_keys_ = 0;  // h = 1, s = 2
  FileEntry entry_;
  ChunkIndexRef chunks_;
};

// JSON text has no byte-order mark; the library's reader would skip one silently.
bool starts_with_bom(std::string_view bytes) { return bytes.substr(0, 3) == "\xEF\xBB\xBF"; }

// Reads one text with the one-pass reader; false when it is not of the usual shape (a piece: one
// whose other members may be in another piece).
bool read_plain(std::string_view text, PlainManifestReader* reader, bool piece) {
  try {
    const bool parsed = Json::sax_parse(text.begin(), text.end(), reader, nlohmann::json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    return parsed && (piece ? reader->complete_piece() : reader->complete());
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Cut {
  size_t before_end;   // just past the "}" that ends an element
  size_t after_start;  // the "{" that starts the next one
};

// Places where the text can be cut between two objects of an array inside the root object: a "}"
// that closes an object at depth three, then "," and "{", all outside strings, the first such place
// at or after each of `cuts` evenly spaced points. A text that is not JSON gives places that the
// pieces' reading then refuses.
std::vector<Cut> element_cuts(std::string_view t, size_t cuts) {
  std::vector<Cut> out;
  const size_t step = t.size() / (cuts + 1);
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < t.size() && out.size() < cuts; ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote among them
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '}' && --depth == 2 && i >= step * (out.size() + 1)) {
      size_t j = i + 1;
      while (j < t.size() && json_space(t[j])) ++j;
      if (j == t.size() || t[j] != ',') continue;
      ++j;
      while (j < t.size() && json_space(t[j])) ++j;
      if (j == t.size() || t[j] != '{') continue;
      out.push_back(Cut{i + 1, j});
      i = j - 1;  // on to the "{"
    }
  }
  return out;
}

// A long list is read in pieces on several cores: the text is cut between two entries of the list,
// and each piece is read as a document of its own ("{\"files\":[" before a piece that starts inside
// the list, "]}" after one that ends inside it). The pieces together are exactly the document, so
// it is taken only when every piece is of the usual shape and the members outside the list ("version",
// "blobs") are given once in all; anything else goes to the reading in one pass, which decides.
constexpr size_t kBytesPerPiece = 256u << 10;

std::optional<Manifest> read_plain_in_pieces(std::string_view bytes, size_t pieces) {
  const std::vector<Cut> cuts = element_cuts(bytes, pieces - 1);
  if (cuts.empty()) return std::nullopt;
  const size_t n = cuts.size() + 1;
  std::vector<std::string> texts(n);
  for (size_t k = 0; k < n; ++k) {
    const size_t begin = k == 0 ? 0 : cuts[k - 1].after_start;
    const size_t end = k + 1 == n ? bytes.size() : cuts[k].before_end;
    if (k > 0) texts[k] = "{\"files\":[";
    texts[k].append(bytes.substr(begin, end - begin));
    if (k + 1 < n) texts[k].append("]}");
  }
  std::vector<Manifest> parts(n);
  std::vector<std::unique_ptr<PlainManifestReader>> readers;
  for (Manifest& part : parts) readers.push_back(std::make_unique<PlainManifestReader>(&part));
  std::vector<char> read(n, 0);
  auto read_piece = [&](size_t k) { read[k] = read_plain(texts[k], readers[k].get(), true); };
  std::vector<std::thread> helpers;
  try {
    for (size_t k = 1; k < n; ++k) helpers.emplace_back(read_piece, k);
  } catch (const std::system_error&) {
    for (std::thread& helper : helpers) helper.join();
    return std::nullopt;
  }
  read_piece(0);
  for (std::thread& helper : helpers) helper.join();

  Manifest m;
  size_t versions = 0;
  size_t blobs = 0;
  size_t chunks = 0;
  size_t total = 0;
  for (size_t k = 0; k < n; ++k) {
    if (!read[k]) return std::nullopt;
    if (readers[k]->has_version()) {
      ++versions;
      m.version = std::move(parts[k].version);
    }
    if (readers[k]->has_blobs()) {
      ++blobs;
      m.blobs = parts[k].blobs;
    }
    if (readers[k]->has_chunks()) {
      ++chunks;
      m.chunks = std::move(parts[k].chunks);
    }
    total += parts[k].files.size();
  }
  if (versions != 1 || blobs > 1 || chunks > 1) return std::nullopt;
  m.files.reserve(total);
  for (Manifest& part : parts) std::move(part.files.begin(), part.files.end(), std::back_inserter(m.files));
  return m;
}

}  // namespace

std::optional<Manifest> read_plain_manifest(std::string_view bytes, size_t pieces) {
  if (starts_with_bom(bytes)) return std::nullopt;
  if (pieces == 0) {
    const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    pieces = std::min(cores, bytes.size() / kBytesPerPiece);
  }
  if (pieces > 1) {
    if (std::optional<Manifest> m = read_plain_in_pieces(bytes, pieces)) return m;
  }
  Manifest m;
  PlainManifestReader reader(&m);
  if (!read_plain(bytes, &reader, false)) return std::nullopt;
  return m;
}

Result<Manifest> decode_manifest(std::string_view bytes) {
  if (std::optional<Manifest> plain = read_plain_manifest(bytes)) return std::move(*plain);
  return decode_manifest_document(bytes);
}

Result<Manifest> decode_manifest_document(std::string_view bytes) {
  if (starts_with_bom(bytes)) return Err{"JSON parse error at line 1, column 1: byte-order mark"};
  // The strict reader refuses a key given twice in any object, which covers the listed keys.
  Result<Json> parsed = parse_json_strict(bytes);
  if (!parsed) return Err{parsed.error()};
  const Json& j = *parsed;
  if (!j.is_object()) return Err{"the manifest is not a JSON object"};
  Manifest m;
  Result<std::string> version = string_field(j, "", "version");
  if (!version) return Err{version.error()};
  m.version = std::move(*version);
  if (auto b = j.find("blobs"); b != j.end()) {
    if (!b->is_boolean()) return Err{mistyped("", "blobs", "a boolean")};
    m.blobs = b->get<bool>();
  }
  if (auto c = j.find("chunks"); c != j.end()) {
    if (!c->is_object()) return Err{mistyped("", "chunks", "an object")};
    Result<std::string> h = string_field(*c, "chunks: ", "h");
    if (!h) return Err{h.error()};
    auto s = c->find("s");
    if (s == c->end()) return Err{missing("chunks: ", "s")};
    if (!is_unsigned_integer(*s)) return Err{mistyped("chunks: ", "s", "an unsigned 64-bit integer")};
    m.chunks = ChunkIndexRef{std::move(*h), s->get<uint64_t>()};
  }
  auto files = j.find("files");
  if (files == j.end()) return Err{missing("", "files")};
  if (!files->is_array()) return Err{mistyped("", "files", "an array")};
  m.files.reserve(files->size());
  for (size_t i = 0; i < files->size(); ++i) {
    Result<FileEntry> e = decode_entry((*files)[i], i);
    if (!e) return Err{e.error()};
    m.files.push_back(std::move(*e));
  }
  return m;
}

Result<FetchedManifest> fetch_manifest(const HttpClient& client, const Game& game, const std::string& latest_version) {
  const std::string base = game.patch_root + "/" + latest_version;

  const std::string manifest_url = base + "/manifest.json";
  Result<HttpResponse> manifest = get(client, manifest_url, kManifestMaxBytes);
  if (!manifest) return Err{manifest.error()};
  if (failed(manifest->status)) return Err{describe_http_status(manifest->status, manifest_url)};
  if (manifest->too_large) return Err{too_large("manifest.json")};
  if (!manifest->body_error.empty()) return Err{"파일 목록을 읽을 수 없어요: " + manifest->body_error};

  const std::string sig_url = base + "/manifest.sig";
  Result<HttpResponse> sig = get(client, sig_url, kSignatureMaxBytes);
  if (!sig) return Err{sig.error()};
  if (failed(sig->status)) return Err{"업데이트 서명 파일이 없어요"};
  if (sig->too_large) return Err{too_large("manifest.sig")};
  if (!sig->body_error.empty()) return Err{sig->body_error};
  if (!verify_manifest_signature(manifest->body, utf8_lossy(sig->body), game.public_key)) {
    return Err{"업데이트 파일의 서명이 맞지 않아요. 잠시 뒤 다시 시도해 주세요."};
  }

  Result<Manifest> decoded = decode_manifest(manifest->body);
  if (!decoded) return Err{"파일 목록을 읽을 수 없어요: " + decoded.error()};
  if (decoded->version != latest_version) return Err{"업데이트 파일 목록의 버전이 맞지 않아요."};
  // Digests become staging file names and blob URLs; nothing but 64 hex digits may get that far.
  // Two names for one file on Windows (letter case, trailing dots and spaces) would overwrite each
  // other and never check clean, so such a list is refused on every system, before any download.
  WindowsNameSet names;
  for (const FileEntry& e : decoded->files) {
    if (!is_sha256_hex(e.h)) return Err{"잘못된 해시가 있어요: " + e.p};
    if (std::optional<std::string> rel = safe_relative_utf8(e.p)) {
      if (names.add(*rel)) return Err{"파일 목록에 같은 파일이 두 번 있어요: " + e.p};
    }
  }
  return FetchedManifest{std::move(*decoded), base};
}

bool verify_manifest_signature(std::string_view message, std::string_view signature_text, std::string_view key_text) {
  std::optional<std::string> modulus = base64_decode_strict(trim_ascii_space(key_text));
  if (!modulus) return false;
  std::optional<std::string> signature = base64_decode_strict(trim_ascii_space(signature_text));
  if (!signature) return false;
  return rsa_verify_pkcs1_sha256(*modulus, *signature, message);
}

std::optional<std::filesystem::path> safe_relative_path(std::string_view p) {
  std::optional<std::string> rel = safe_relative_utf8(p);
  if (!rel) return std::nullopt;
  return path_from_utf8(*rel);
}

std::optional<std::string> safe_relative_utf8(std::string_view p) {
  if (p.empty()) return std::nullopt;
  // ":" covers drive letters (absolute or drive-relative) and alternate streams; a NUL would cut the
  // name short at the system call.
  if (p.find(':') != std::string_view::npos || p.find('\0') != std::string_view::npos) return std::nullopt;
  auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  // A leading separator is a root (and two of them a network share).
  if (is_sep(p.front())) return std::nullopt;
  std::string rebuilt;
  bool first = true;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = i;
    while (j < p.size() && !is_sep(p[j])) ++j;
    std::string_view part = p.substr(i, j - i);
    while (j < p.size() && is_sep(p[j])) ++j;
    i = j;
    if (part.empty()) continue;
    if (part == "..") return std::nullopt;
    if (part == ".") {
      if (first) return std::nullopt;
      continue;
    }
    // Names Windows refuses, or would open as a device, never reach the file system.
    if (windows_name_fault(part)) return std::nullopt;
    // The launcher's own folders, matched as Windows matches names ("_Launcher" is the same folder).
    if (first) {
      const std::string key = windows_name_key(part);
      if (key == "_launcher" || key == "_update") return std::nullopt;
    }
    if (!first) rebuilt += '/';
    rebuilt += part;
    first = false;
  }
  return rebuilt;
}

bool is_sha256_hex(std::string_view h) {
  if (h.size() != 64) return false;
  for (char c : h) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace ombrax
