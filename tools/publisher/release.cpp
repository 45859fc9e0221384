// release GAME-DIR PUBLISH-ROOT --game ID --version V --key PRIVATE.pem [--blobs] [--chunks]
//         [--public-key KEY.txt]
//
// Publishes one version of a game: the content, then the signed manifest, and last the announcement,
// so the patch server never announces a version whose files are not all in place.
#include <algorithm>
#include <cstdio>

#include "chunk_store.h"
#include "games/chunk_index.h"
#include "games/manifest.h"
#include "games/windows_names.h"
#include "shell/config.h"
#include "util/crypto.h"
#include "util/json.h"
#include "util/utf8.h"
#include "verbs.h"

namespace fs = std::filesystem;

namespace ombrax::publish {
namespace {

struct SourceFile {
  std::string rel;  // "/" separated, as it goes into the manifest
  fs::path source;
  uint64_t size = 0;
  std::string hash;
};

// Game ids and versions become folder names and URL segments without escaping.
bool is_plain_segment(const std::string& s) {
  if (s.empty() || s == "." || s == "..") return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '+' || c == '~';
  });
}

// Every regular file below the folder, sorted by path bytes so the manifest is the same on every run;
// an error for a symbolic link.
Result<std::vector<SourceFile>> collect(const fs::path& root) {
  std::vector<SourceFile> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) return Err{root.string() + ": " + ec.message()};
  for (; it != end; it.increment(ec)) {
    if (ec) return Err{root.string() + ": " + ec.message()};
    // The manifest lists files only. Followed, a link would be listed under its target's name, a
    // linked folder left out, or a file from outside the folder (a key, say) copied in.
    if (it->is_symlink(ec)) {
      return Err{"cannot publish a symbolic link (put what it points to in its place): " +
                 it->path().string()};
    }
    if (!it->is_regular_file(ec)) continue;
    SourceFile f;
    f.source = it->path();
    f.rel = fs::relative(it->path(), root, ec).generic_string();
    if (ec) return Err{it->path().string() + ": " + ec.message()};
    // A name Windows cannot hold makes a release that never installs there, so launchers refuse it
    // on every system.
    for (std::string_view part : split_on(f.rel, '/')) {
      if (std::optional<std::string_view> fault = windows_name_fault(part)) {
        return Err{"cannot publish " + f.rel + ": " + std::string(*fault) + " (launchers refuse it on every system)"};
      }
    }
    // The launcher must accept the path unchanged; a backslash in a name would split it there.
    std::optional<fs::path> safe = safe_relative_path(f.rel);
    if (!is_valid_utf8(f.rel) || !safe || safe->generic_string() != f.rel) {
      return Err{"cannot publish this path (the launcher would refuse it): " + f.rel};
    }
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.rel < b.rel; });
  WindowsNameSet names;
  for (const SourceFile& f : files) {
    if (std::optional<std::string> other = names.add(f.rel)) {
      return Err{"cannot publish both " + *other + " and " + f.rel +
                 ": Windows takes them for one file (letter case, trailing dots and spaces do not count there)"};
    }
  }
  return files;
}

// `chunk_index`: the served chunk index, named in the member "chunks" (nothing: no member).
std::string manifest_text(const std::string& version, bool blobs, const std::vector<SourceFile>& files,
                          const std::optional<std::string>& chunk_index) {
  Json m = Json::object();
  m["version"] = version;
  m["blobs"] = blobs;
  if (chunk_index) m["chunks"] = Json{{"h", sha256_hex(*chunk_index)}, {"s", chunk_index->size()}};
  m["files"] = Json::array();
  for (const SourceFile& f : files) m["files"].push_back(Json{{"p", f.rel}, {"s", f.size}, {"h", f.hash}});
  // Compact: every job reads the whole manifest, and indentation made a list of 100,000 files a
  // third larger.
  return m.dump();
}

int fail(const std::string& text) {
  std::fprintf(stderr, "ombrax-publish release: %s\n", text.c_str());
  return 1;
}

constexpr const char* kUsage =
    "GAME-DIR PUBLISH-ROOT --game ID --version V --key PRIVATE.pem [--blobs] [--chunks] [--public-key KEY.txt]";

int run(const std::vector<std::string>& args) {
  ParsedArgs a = parse_args(args, {"blobs", "chunks"});
  const std::string* game = a.option("game");
  const std::string* version = a.option("version");
  const std::string* key_file = a.option("key");
  if (!a.error.empty() || a.positional.size() != 2 || !game || !version || !key_file) {
    if (!a.error.empty()) std::fprintf(stderr, "%s\n", a.error.c_str());
    std::fprintf(stderr, "usage: ombrax-publish release %s\n", kUsage);
    return 2;
  }
  if (!is_plain_segment(*game)) return fail("the game id must be a plain name: " + *game);
  if (!is_plain_segment(*version)) return fail("the version may hold only letters, digits and . - _ + ~: " + *version);
  const bool blobs = a.flag("blobs");
  const fs::path game_dir = a.positional[0];
  const fs::path game_root = fs::path(a.positional[1]) / *game;
  const fs::path version_dir = game_root / *version;
  // A published version never changes: players who installed it would keep the old files (their
  // version is still the latest), and a run that stopped halfway would leave its files and manifest
  // apart. A run that stopped before the manifest may be repeated.
  std::error_code exists_ec;
  if (fs::exists(version_dir / "manifest.json", exists_ec)) {
    return fail("version " + *version + " is already published (" + (version_dir / "manifest.json").string() +
                "); publish the changes as a new version");
  }

  Result<std::string> pem = read_whole_file(*key_file);
  if (!pem) return fail(pem.error());
  Result<std::string> modulus = rsa_modulus_of_private_key(*pem);
  if (!modulus) return fail(modulus.error());
  // The key launchers check the manifest with: the named public key (as keygen wrote it), else the
  // game key of this build.
  const std::string* public_key_file = a.option("public-key");
  Result<std::string> trusted =
      public_key_file ? read_whole_file(*public_key_file) : Result<std::string>(config().game_public_key);
  if (!trusted) return fail(trusted.error());

  Result<std::vector<SourceFile>> files = collect(game_dir);
  if (!files) return fail(files.error());
  uint64_t total = 0;
  for (SourceFile& f : *files) {
    std::error_code ec;
    f.size = fs::file_size(f.source, ec);
    if (ec) return fail(f.source.string() + ": " + ec.message());
    Result<std::string> h = sha256_file_hex(f.source);
    if (!h) return fail(f.source.string() + ": " + h.error());
    f.hash = *h;
    total += f.size;
  }

  // The chunk store first: the manifest names the index by its digest. Chunks are named by content, so
  // writing them announces nothing; the index lies in the version's folder, which only the manifest
  // makes live.
  std::optional<std::string> chunk_index;
  publish::StoreStats stats;
  if (a.flag("chunks")) {
    std::vector<StoreFile> store_files;
    for (const SourceFile& f : *files) store_files.push_back(StoreFile{f.rel, f.source, f.size, f.hash});
    Result<std::string> index = write_chunk_store(game_root, store_files, &stats);
    if (!index) return fail(index.error());
    if (index->size() > kChunkIndexMaxBytes) return fail("the chunk index is larger than launchers read");
    chunk_index = std::move(*index);
  }

  const std::string manifest = manifest_text(*version, blobs, *files, chunk_index);
  Result<std::string> signature = rsa_sign_pkcs1_sha256(*pem, manifest);
  if (!signature) return fail(signature.error());
  const std::string sig_text = base64_encode(*signature) + "\n";
  // The launchers' own check, before anything is written, so a wrong key or a broken signer is caught
  // here and not by players.
  if (!verify_manifest_signature(manifest, sig_text, *trusted)) {
    return fail("the new signature does not verify with the launcher's game key (sign with its private key, "
                "or name the public key this release is for with --public-key)");
  }

  for (const SourceFile& f : *files) {
    // Blobs are named by content, so one already there holds the same bytes.
    const fs::path dest = blobs ? game_root / "blobs" / f.hash : version_dir / "files" / f.rel;
    std::error_code ec;
    if (blobs && fs::exists(dest, ec) && fs::file_size(dest, ec) == f.size) continue;
    if (Status st = copy_atomic(f.source, dest); !st) return fail(st.error());
  }
  if (chunk_index) {
    if (Status st = write_file_atomic(version_dir / kChunkIndexName, *chunk_index); !st) return fail(st.error());
  }
  for (const auto& [name, bytes] : {std::pair{"manifest.json", manifest}, std::pair{"manifest.sig", sig_text}}) {
    if (Status st = write_file_atomic(version_dir / name, bytes); !st) return fail(st.error());
  }
  // Last: only now may the launcher learn of the version.
  Json latest = Json::object();
  latest["version"] = *version;
  if (Status st = write_file_atomic(game_root / "latest.json", latest.dump() + "\n"); !st) return fail(st.error());

  std::printf("published %s %s: %zu files, %llu bytes%s\n", game->c_str(), version->c_str(), files->size(),
              static_cast<unsigned long long>(total), blobs ? " (blobs)" : "");
  if (chunk_index) {
    std::printf("chunks: %llu in the files, %llu new in the store (%llu bytes compressed); this version's "
                "distinct chunks take %llu bytes, its index %zu bytes\n",
                static_cast<unsigned long long>(stats.chunks), static_cast<unsigned long long>(stats.new_chunks),
                static_cast<unsigned long long>(stats.new_bytes), static_cast<unsigned long long>(stats.stored_bytes),
                chunk_index->size());
  }
  return 0;
}

}  // namespace

Verb release_verb() {
  return {"release", kUsage, "publish GAME-DIR as version V: files (or blobs), signed manifest, then latest.json",
          run};
}

}  // namespace ombrax::publish
