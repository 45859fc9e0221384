// The signed patch manifest: its records, the fetch-and-verify sequence and the path rule that keeps
// every manifest path inside the install folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games/catalogue.h"
#include "util/http.h"
#include "util/result.h"

namespace ombrax {

struct FileEntry {
  std::string p;  // path as written in the manifest ("/" or "\" separated)
  uint64_t s = 0;  // size in bytes
  std::string h;  // SHA-256 as 64 hex digits, any case
};

// The member "chunks": the version's chunk index (see chunk_index.h), by the SHA-256 and size of the
// served file. Launchers that do not know the member ignore it and fetch whole files.
struct ChunkIndexRef {
  std::string h;
  uint64_t s = 0;
};

struct Manifest {
  std::string version;
  bool blobs = false;
  std::vector<FileEntry> files;
  std::optional<ChunkIndexRef> chunks;
};

// Size limits of the unsigned bodies read whole into memory. A manifest entry takes about 150 bytes
// plus its path, so this holds well over 200,000 entries; a signature is a few hundred characters.
inline constexpr uint64_t kManifestMaxBytes = 128ull << 20;
inline constexpr uint64_t kSignatureMaxBytes = 64u << 10;

struct FetchedManifest {
  Manifest manifest;
  std::string version_base_url;  // patch_root + "/" + version
};

// Decodes manifest bytes strictly (see manifest.cpp); the error is the reader's description.
Result<Manifest> decode_manifest(std::string_view bytes);

// The two readers behind it: a one-pass reader of the usual shape, which gives nothing for any other
// document (and never accepts one the general reader refuses), and the general reader, which builds
// the document and names what is wrong with it. The one-pass reader reads a long list in `pieces` at
// once (0: one per core and 256 KiB), with the same outcome as in one piece.
std::optional<Manifest> read_plain_manifest(std::string_view bytes, size_t pieces = 0);
Result<Manifest> decode_manifest_document(std::string_view bytes);

// Fetches "manifest.json" and "manifest.sig" for `latest_version`, verifies the signature over the raw
// bytes, decodes, and checks the version. Errors are the user-facing messages of each step; a body
// over its size limit gives "파일이 너무 커요: " + the file's name, and one that stops arriving for the
// downloads' stall time fails like a broken transfer.
Result<FetchedManifest> fetch_manifest(const HttpClient& client, const Game& game, const std::string& latest_version);

// RSASSA-PKCS1-v1_5 with SHA-256, e = 65537, modulus and signature in base64. False on every failure.
bool verify_manifest_signature(std::string_view message, std::string_view signature_text, std::string_view key_text);

// The manifest path as a relative path below the install folder, or nothing when it is refused
// (empty, absolute, any ":", "..", a leading "." or root, a first component naming the launcher's own
// "_launcher" or "_update" as Windows compares names, or a component Windows cannot hold: see
// windows_name_fault).
std::optional<std::filesystem::path> safe_relative_path(std::string_view p);
// The same, as UTF-8 with "/" between the parts.
std::optional<std::string> safe_relative_utf8(std::string_view p);

// True for exactly 64 hexadecimal digits (either case): the only digests that may name a staging
// file or a blob URL.
bool is_sha256_hex(std::string_view h);

}  // namespace ombrax
