// Chunked publications end to end: the real publishing tool writes the chunk store, the job builds
// files from local and fetched chunks against the real HTTPS development server, and every fault of
// the chunk path falls back to the whole file once.
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "games/catalogue.h"
#include "games/chunk_index.h"
#include "games/chunker.h"
#include "games/download.h"
#include "games/jobs.h"
#include "games/manifest.h"
#include "support/devserver.h"
#include "support/files.h"
#include "support/publish.h"
#include "support/recording_app.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/crypto.h"
#include "util/zstd.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

class ChunkedUpdate : public DevServerTest {
 protected:
  void SetUp() override {
    DevServerTest::SetUp();
    ASSERT_TRUE(fs::exists(kPublisher)) << "build the ombrax-publish target first";
    fs::remove_all(publish_dir());
    setenv("LOCALAPPDATA", local_.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("LOCALAPPDATA"); }

  fs::path install() const { return install_folder(*find_game("duskmarch")); }
  fs::path publish_dir() const { return server_->publish_root() / "duskmarch"; }
  fs::path chunk_path(const std::string& hex) const { return publish_dir() / "chunks" / hex; }

  void publish(const std::string& version, const Files& files, bool chunks = true) {
    TempDir src;
    for (const auto& [p, content] : files) write_file(src.path() / p, content);
    const std::string cmd = "'" + kPublisher.string() + "' release '" + src.path().string() + "' '" +
                            server_->publish_root().string() + "' --game duskmarch --version " + version +
                            " --key '" + kGamePrivateKey.string() + "'" + (chunks ? " --chunks" : "") + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // The request targets since the last reset that start with `prefix`.
  std::vector<std::string> requests(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const Json& t : server_->control(false, "/_control/log", Json::object())) {
      const std::string target = t;
      if (target.rfind(prefix, 0) == 0) out.push_back(target);
    }
    return out;
  }
  std::vector<std::string> chunk_requests() const { return requests("/duskmarch/chunks/"); }

  // The digests of the chunks of a file's content, as the publisher cuts it.
  static std::vector<std::string> chunks_of(const std::string& bytes) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (uint32_t len : chunk_lengths(bytes, default_chunk_params())) {
      out.push_back(sha256_hex(std::string_view(bytes).substr(pos, len)));
      pos += len;
    }
    return out;
  }

  Status run_job(RecordingApp& app) { return run_game_job(app, "duskmarch", false); }

  void expect_installed(const Files& files, const std::string& version) {
    for (const auto& [p, content] : files) EXPECT_TRUE(read_file(install() / p) == content) << p;
    EXPECT_EQ(read_file(install() / "version.txt"), version);
    EXPECT_FALSE(fs::exists(install() / "_launcher" / "dl"));
  }

  TempDir local_;
};

// Compressible, as game data often is: words from a small vocabulary.
std::string text(size_t size, unsigned seed) {
  static const char* kWords[] = {"herald ", "gray ", "glaive ", "march ", "dusk ", "of ", "the ", "run ",
                                 "\n", "sword ", "shield ", "tower "};
  const std::string noise = pattern(size, seed);
  std::string out;
  for (size_t i = 0; out.size() < size; ++i) out += kWords[static_cast<unsigned char>(noise[i]) % 12];
  out.resize(size);
  return out;
}

const Files kV1 = {{"GlaiveRun.exe", "MZ " + pattern(40000, 1)},
                   {"data/big.pak", pattern(3 << 20, 2)},
                   {"data/lore.txt", text(1 << 20, 3)},
                   {"empty.dat", ""}};

// v2: big.pak changed in place and grown in the middle; a new file made of most of lore.txt.
Files make_v2() {
  Files v2 = kV1;
  std::string big = kV1.at("data/big.pak");
  big.replace(1 << 20, 20000, pattern(20000, 20));
  big.insert(2 << 20, pattern(7000, 21));
  v2["data/big.pak"] = big;
  v2["data/lore2.txt"] = kV1.at("data/lore.txt").substr(300000) + text(5000, 22);
  return v2;
}

// The store holds each distinct chunk once, named by the digest of its plain bytes; the signed
// manifest names the index, which agrees with it; a later version adds only its new chunks.
TEST_F(ChunkedUpdate, ReleaseWritesTheStoreAndTheIndexTheManifestNames) {
  publish("1.0.0", kV1);
  auto store = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(publish_dir() / "chunks")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> first = store();
  for (const std::string& name : first) {
    const std::string frame = read_file(chunk_path(name));
    Result<std::string> plain = zstd_decompress_bounded(frame, kMaxChunkBytes);
    ASSERT_TRUE(plain.ok()) << name;
    EXPECT_EQ(sha256_hex(*plain), name);
  }
  const std::string served = read_file(publish_dir() / "1.0.0" / kChunkIndexName);
  Result<Manifest> manifest = decode_manifest(read_file(publish_dir() / "1.0.0" / "manifest.json"));
  ASSERT_TRUE(manifest.ok());
  ASSERT_TRUE(manifest->chunks.has_value());
  EXPECT_EQ(manifest->chunks->h, sha256_hex(served));
  EXPECT_EQ(manifest->chunks->s, served.size());
  Result<ChunkIndex> index = read_chunk_index(served);
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_TRUE(check_chunk_index(*index, *manifest).ok());
  EXPECT_EQ(index->files.size(), kV1.size());
  size_t listed = 0;
  for (const ChunkedFile& f : index->files) listed += f.chunks.size();
  EXPECT_EQ(first.size(), listed);  // every chunk of this release is distinct

  const Files v2 = make_v2();
  publish("2.0.0", v2);
  std::vector<std::string> added;
  const std::vector<std::string> second = store();
  std::set_difference(second.begin(), second.end(), first.begin(), first.end(), std::back_inserter(added));
  EXPECT_FALSE(added.empty());
  EXPECT_LE(added.size(), 8u);
  // Whole files are still published beside the store, for launchers without chunks.
  EXPECT_EQ(read_file(publish_dir() / "2.0.0" / "files" / "data" / "big.pak"), v2.at("data/big.pak"));
}

TEST_F(ChunkedUpdate, InstallFetchesChunksAndAnUpdateReusesTheOldFiles) {
  // The first version is published the old way: an install made from whole files is updated with
  // chunks all the same.
  publish("1.0.0", kV1, false);
  RecordingApp app1;
  Status st = run_job(app1);
  ASSERT_TRUE(st.ok()) << st.error();
  expect_installed(kV1, "1.0.0");

  const Files v2 = make_v2();
  publish("2.0.0", v2);
  reset_server();
  RecordingApp app2;
  st = run_job(app2);
  ASSERT_TRUE(st.ok()) << st.error();
  expect_installed(v2, "2.0.0");
  EXPECT_TRUE(requests("/duskmarch/2.0.0/files/").empty());
  EXPECT_EQ(requests("/duskmarch/2.0.0/chunk-index.zst").size(), 1u);

  // Only the chunks that neither big.pak's old content nor lore.txt holds are fetched: those around
  // the two changes and the new tail of lore2.txt.
  std::vector<std::string> old_chunks = chunks_of(kV1.at("data/big.pak"));
  for (const std::string& d : chunks_of(kV1.at("data/lore.txt"))) old_chunks.push_back(d);
  std::vector<std::string> expected;
  for (const char* p : {"data/big.pak", "data/lore2.txt"}) {
    for (const std::string& d : chunks_of(v2.at(p))) {
      if (std::find(old_chunks.begin(), old_chunks.end(), d) == old_chunks.end()) {
        expected.push_back("/duskmarch/chunks/" + d);
      }
    }
  }
  std::vector<std::string> fetched = chunk_requests();
  std::sort(fetched.begin(), fetched.end());
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(fetched, expected);
  EXPECT_LE(fetched.size(), 8u);  // a few around each change, and lore2.txt's first and last

  // Progress counts the built bytes and ends at the total.
  uint64_t total = v2.at("data/big.pak").size() + v2.at("data/lore2.txt").size();
  uint64_t last_done = 0;
  bool applied = false;
  for (const auto& [name, p] : app2.events_snapshot()) {
    if (p["phase"] == "download") {
      EXPECT_EQ(p["total"], total);
      EXPECT_GE(p["done"].get<uint64_t>(), last_done);
      last_done = p["done"];
    }
    if (p["phase"] == "apply") {
      EXPECT_EQ(p["done"], total);
      EXPECT_EQ(p["files_done"], 2);
      applied = true;
    }
  }
  EXPECT_TRUE(applied);
}

TEST_F(ChunkedUpdate, FirstInstallFetchesEachDistinctChunkOnceCompressed) {
  Files files = kV1;
  files["data/copy.pak"] = kV1.at("data/big.pak");               // the same content twice
  files["data/twice.txt"] = text(300000, 5) + text(300000, 5);  // a run repeated inside a file
  publish("1.0.0", files);
  RecordingApp app;
  Status st = run_job(app);
  ASSERT_TRUE(st.ok()) << st.error();
  expect_installed(files, "1.0.0");
  EXPECT_TRUE(requests("/duskmarch/1.0.0/files/").empty());
  std::vector<std::string> fetched = chunk_requests();
  std::vector<std::string> distinct = fetched;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(fetched.size(), distinct.size());
  // The text chunks are stored compressed.
  uint64_t stored = 0;
  for (const std::string& d : chunks_of(kV1.at("data/lore.txt"))) stored += fs::file_size(chunk_path(d));
  EXPECT_LT(stored, kV1.at("data/lore.txt").size() / 2);
}

// A frame that decompresses to `plain`, with no content size in its header.
std::string frame_of(const std::string& plain) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  ZSTD_inBuffer in{plain.data(), plain.size(), 0};
  ZSTD_outBuffer dst{out.data(), out.size(), 0};
  EXPECT_EQ(ZSTD_compressStream2(cctx, &dst, &in, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(cctx);
  out.resize(dst.pos);
  return out;
}

// Each fault of the chunk path leaves big.pak to the whole-file download, once; the game ends up
// exactly as published.
TEST_F(ChunkedUpdate, EveryChunkFaultFallsBackToTheWholeFileOnce) {
  const Files v2 = make_v2();
  const std::string changed_chunk = [&] {
    std::vector<std::string> old = chunks_of(kV1.at("data/big.pak"));
    for (const std::string& d : chunks_of(v2.at("data/big.pak"))) {
      if (std::find(old.begin(), old.end(), d) == old.end()) return d;
    }
    return std::string();
  }();
  ASSERT_FALSE(changed_chunk.empty());
  const uint64_t chunk_size = [&] {
    std::string big = v2.at("data/big.pak");
    size_t pos = 0;
    for (uint32_t len : chunk_lengths(big, default_chunk_params())) {
      if (sha256_hex(big.substr(pos, len)) == changed_chunk) return static_cast<uint64_t>(len);
      pos += len;
    }
    return uint64_t{0};
  }();

  struct Case {
    const char* name;
    std::function<void()> damage;
    std::vector<std::string> whole;  // files fetched whole
  };
  const std::vector<Case> cases = {
      {"a chunk whose digest lies",
       [&] { write_file(chunk_path(changed_chunk), *zstd_compress(pattern(chunk_size, 99), 3)); },
       {"data/big.pak"}},
      {"a chunk longer than listed",
       [&] { write_file(chunk_path(changed_chunk), *zstd_compress(pattern(chunk_size + 1, 99), 3)); },
       {"data/big.pak"}},
      {"a decompression bomb", [&] { write_file(chunk_path(changed_chunk), frame_of(std::string(64 << 20, 'z'))); },
       {"data/big.pak"}},
      {"a missing chunk", [&] { fs::remove(chunk_path(changed_chunk)); }, {"data/big.pak"}},
      {"a chunk damaged on the way",
       [&] {
         server_->control(false, "/_control/fault",
                          Json{{"path", "/duskmarch/chunks/" + changed_chunk}, {"kind", "corrupt"}});
       },
       {"data/big.pak"}},
      {"an index that is not the one the manifest names",
       [&] { write_file(publish_dir() / "2.0.0" / kChunkIndexName, read_file(publish_dir() / "1.0.0" / kChunkIndexName)); },
       {"data/big.pak", "data/lore2.txt"}},
      {"a missing index", [&] { fs::remove(publish_dir() / "2.0.0" / kChunkIndexName); },
       {"data/big.pak", "data/lore2.txt"}},
  };
  // Published and installed once; each case starts from copies of both.
  publish("1.0.0", kV1);
  RecordingApp app1;
  ASSERT_TRUE(run_job(app1).ok());
  publish("2.0.0", v2);
  TempDir saved;
  fs::copy(publish_dir(), saved.path() / "publish", fs::copy_options::recursive);
  fs::copy(install(), saved.path() / "install", fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::path& dir : {publish_dir(), install()}) fs::remove_all(dir);
    fs::copy(saved.path() / "publish", publish_dir(), fs::copy_options::recursive);
    fs::copy(saved.path() / "install", install(), fs::copy_options::recursive);
    reset_server();
    c.damage();
    RecordingApp app2;
    Status st = run_job(app2);
    ASSERT_TRUE(st.ok()) << st.error();
    expect_installed(v2, "2.0.0");
    std::vector<std::string> whole = requests("/duskmarch/2.0.0/files/");
    std::sort(whole.begin(), whole.end());
    std::vector<std::string> expected;
    for (const std::string& p : c.whole) expected.push_back("/duskmarch/2.0.0/files/" + p);
    EXPECT_EQ(whole, expected);  // c.whole is in path order
  }
}

// A manifest that names an index made for other files: the index is used for nothing.
TEST_F(ChunkedUpdate, AnIndexThatDisagreesWithTheManifestIsNotUsed) {
  publish("1.0.0", kV1);
  const Files v2 = make_v2();
  publish("2.0.0", v2);
  // Re-sign 2.0.0's manifest naming 1.0.0's index (digest and size right, content for other files).
  const std::string old_index = read_file(publish_dir() / "1.0.0" / kChunkIndexName);
  write_file(publish_dir() / "2.0.0" / kChunkIndexName, old_index);
  Result<Json> manifest = parse_json(read_file(publish_dir() / "2.0.0" / "manifest.json"));
  ASSERT_TRUE(manifest.ok());
  (*manifest)["chunks"] = Json{{"h", sha256_hex(old_index)}, {"s", old_index.size()}};
  const fs::path dir = publish_dir() / "2.0.0";
  write_file(dir / "manifest.json", manifest->dump());
  const std::string cmd = "openssl dgst -sha256 -sign '" + kGamePrivateKey.string() + "' -out '" +
                          (dir / "manifest.bin").string() + "' '" + (dir / "manifest.json").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  write_file(dir / "manifest.sig", base64_encode(read_file(dir / "manifest.bin")) + "\n");

  RecordingApp app;
  Status st = run_job(app);
  ASSERT_TRUE(st.ok()) << st.error();
  expect_installed(v2, "2.0.0");
  EXPECT_TRUE(chunk_requests().empty());
  EXPECT_EQ(requests("/duskmarch/2.0.0/files/").size(), v2.size());
}

// A job stopped while building goes on with the chunks it had written: only the rest are fetched.
TEST_F(ChunkedUpdate, AStoppedBuildResumesWithTheChunksItWrote) {
  const Files files = {{"data/big.pak", pattern(3 << 20, 2)}};
  publish("1.0.0", files);
  const std::vector<std::string> chunks = chunks_of(files.at("data/big.pak"));
  ASSERT_GE(chunks.size(), 6u);
  // The last chunk cannot be had, and neither can the whole file: the job fails.
  const std::string last = chunks.back();
  set_stall_timeout_for_testing(30);
  server_->control(false, "/_control/fault", Json{{"path", "/duskmarch/chunks/" + last}, {"kind", "status"}, {"status", 404}});
  server_->control(false, "/_control/fault",
                   Json{{"path", "/duskmarch/1.0.0/files/data/big.pak"}, {"kind", "status"}, {"status", 503}});
  RecordingApp app1;
  ASSERT_FALSE(run_job(app1).ok());

  reset_server();
  RecordingApp app2;
  Status st = run_job(app2);
  ASSERT_TRUE(st.ok()) << st.error();
  expect_installed(files, "1.0.0");
  EXPECT_EQ(chunk_requests(), std::vector<std::string>{"/duskmarch/chunks/" + last});
}

}  // namespace
}  // namespace ombrax
