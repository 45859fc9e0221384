// The pieces of chunked updates: the content-defined cut, the bounded zstd frames and the chunk index.
#include <gtest/gtest.h>
#include <zstd.h>

#include <numeric>
#include <set>

#include "games/chunk_index.h"
#include "games/chunker.h"
#include "support/files.h"
#include "support/publish.h"
#include "support/temp_dir.h"
#include "util/crypto.h"
#include "util/zstd.h"

namespace ombrax {
namespace {

// Minimum, average and maximum chunk size in bytes. The average must be a power of two for the
// index to be accepted, and 16 KiB gives roughly 256 chunks in 4 MiB, enough to see how far a
// change spreads.
const ChunkParams kSmall{4096, 16384, 65536};

// Digests of the chunks of a text, found by walking the lengths with a running offset. The set
// forgets positions, so a chunk that only moved still matches between two versions; repeated
// chunks count once.
std::set<std::string> chunk_digests(const std::string& bytes, const ChunkParams& params) {
  std::set<std::string> out;
  size_t pos = 0;
  for (uint32_t len : chunk_lengths(bytes, params)) {
    out.insert(sha256_hex(std::string_view(bytes).substr(pos, len)));
    pos += len;
  }
  return out;
}

TEST(ChunkerTest, CutsWithinTheSizesAndResynchronisesAfterAChange) {
  const std::string v1 = pattern(4 << 20, 7);
  for (const ChunkParams& params : {kSmall, default_chunk_params()}) {
    ASSERT_TRUE(chunk_params_usable(params));
    const std::vector<uint32_t> lengths = chunk_lengths(v1, params);
    // The pieces must cover the input without gap or overlap. The uint64_t start value makes the
    // sum 64 bits wide.
    EXPECT_EQ(std::accumulate(lengths.begin(), lengths.end(), uint64_t{0}), v1.size());
    // The last chunk is left out because it holds whatever remains and may be shorter than the
    // minimum. Writing i + 1 < size() also avoids the wrap that size() - 1 would give on an empty
    // list.
    for (size_t i = 0; i + 1 < lengths.size(); ++i) {
      EXPECT_GE(lengths[i], params.min_size);
      EXPECT_LE(lengths[i], params.max_size);
    }
    // Normalised cuts keep the mean near the asked average.
    const double mean = static_cast<double>(v1.size()) / static_cast<double>(lengths.size());
    // For kSmall the mean must lie between about 9830 and 26214 bytes.
    EXPECT_GT(mean, params.avg_size * 0.6);
    EXPECT_LT(mean, params.avg_size * 1.6);
  }
  // An insertion and an overwrite each disturb only the chunks around them.
  std::string v2 = v1;
  // The insertion shifts everything behind it by 5000 bytes, so cuts at fixed offsets would lose
  // nearly all later matches. The overwrite below keeps the length and shifts nothing.
  v2.insert(1 << 20, pattern(5000, 8));
  v2.replace(3 << 20, 3000, pattern(3000, 9));
  const std::set<std::string> a = chunk_digests(v1, kSmall);
  const std::set<std::string> b = chunk_digests(v2, kSmall);
  size_t shared = 0;
  for (const std::string& d : b) shared += a.count(d);
  // At most 8 distinct chunks of the new version may be absent from the old one. Adding 8 on the
  // left avoids an unsigned subtraction that could wrap.
  EXPECT_GE(shared + 8, b.size()) << shared << " of " << b.size();
  // Constant runs cut at the maximum, and every cut is decided by the bytes alone.
  const std::string zeros(300000, '\0');
  // Nothing in a constant run triggers an earlier cut, so four chunks take 4 * 65536 = 262144
  // bytes and the last takes the remaining 37856.
  EXPECT_EQ(chunk_lengths(zeros, kSmall), (std::vector<uint32_t>{65536, 65536, 65536, 65536, 37856}));
  EXPECT_TRUE(chunk_lengths("", kSmall).empty());
  // Input below the minimum becomes one short chunk, while empty input gives no chunk at all.
  EXPECT_EQ(chunk_lengths("abc", kSmall), std::vector<uint32_t>{3});
}

// The cut is part of what is published: launchers must cut their files exactly where the publisher
// did, so the table and masks may never change unnoticed.
TEST(ChunkerTest, CutsArePinned) {
  const std::vector<uint32_t> lengths = chunk_lengths(pattern(1 << 20, 3), kSmall);
  // The comma after each length keeps lists such as 12,3 and 1,23 from giving the same text. On
  // failure the lengths themselves are printed, as the digest alone would not show where the cuts
  // moved.
  std::string text;
  for (uint32_t l : lengths) text += std::to_string(l) + ",";
  EXPECT_EQ(sha256_hex(text), "702dff2767eb23bd45963e990abbe135ee6fb9f5c11acd4854a0bdb1066ccb0d") << text;
}

// Reading a file through a buffer of its own cuts where cutting it whole does, across refills.
TEST(ChunkerTest, FileReadingAgreesWithTheWholeBuffer) {
  TempDir dir;
  std::string bytes = pattern(19 << 20, 11);
  // The constant run in the middle makes kSmall cut at its maximum there, so both kinds of cut are
  // compared with the whole-buffer result.
  bytes.replace(5 << 20, 1 << 20, std::string(1 << 20, 'x'));
  write_file(dir.path() / "f", bytes);
  for (const ChunkParams& params : {kSmall, ChunkParams{1 << 20, 2 << 20, 4 << 20}}) {
    std::vector<uint32_t> seen;
    uint64_t expected_offset = 0;
    // The visitor demands that chunks arrive in file order without gaps and that each carries the
    // bytes of its offset. Returning true asks for the next one.
    Status st = chunk_file(dir.path() / "f", params, [&](uint64_t offset, const unsigned char* data, size_t size) {
      EXPECT_EQ(offset, expected_offset);
      EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(data), size), std::string_view(bytes).substr(offset, size));
      expected_offset += size;
      seen.push_back(static_cast<uint32_t>(size));
      return true;
    });
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(seen, chunk_lengths(bytes, params));
  }
  size_t visits = 0;
  // A visitor that returns false ends the walk at once, and this counts as success rather than as
  // an error.
  EXPECT_TRUE(chunk_file(dir.path() / "f", kSmall, [&](uint64_t, const unsigned char*, size_t) { return ++visits < 3; }).ok());
  EXPECT_EQ(visits, 3u);
  EXPECT_FALSE(chunk_file(dir.path() / "missing", kSmall, [](uint64_t, const unsigned char*, size_t) { return true; }).ok());
}

// A frame with no content size in its header, as a hostile server may send.
std::string frame_without_size(const std::string& plain) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // Given the whole input in a single ZSTD_e_end call, zstd knows the size and would write it into
  // the header unless this flag is off.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  ZSTD_inBuffer in{plain.data(), plain.size(), 0};
  ZSTD_outBuffer dst{out.data(), out.size(), 0};
  // The output has room for the worst case, so one call can finish the frame; a return of 0 means
  // that nothing is left to flush.
  EXPECT_EQ(ZSTD_compressStream2(cctx, &dst, &in, ZSTD_e_end), 0u);
  ZSTD_freeCCtx(cctx);
  out.resize(dst.pos);
  return out;
}

TEST(ZstdTest, DecompressesOnlyToTheListedSize) {
  const std::string plain = pattern(100000, 1) + std::string(100000, 'a');
  const std::string frame = *zstd_compress(plain, 3);
  EXPECT_LT(frame.size(), plain.size());
  EXPECT_EQ(*zstd_decompress_exact(frame, plain.size()), plain);
  EXPECT_EQ(*zstd_decompress_exact(frame_without_size(plain), plain.size()), plain);
  // Empty content still has a frame of its own, which is why an input of no bytes is refused in
  // the table below.
  EXPECT_EQ(*zstd_decompress_exact(*zstd_compress("", 3), 0), "");
  // The bounded form takes an upper limit and accepts less. The exact form refuses the same frame
  // when the listed size is a single byte too large.
  EXPECT_EQ(*zstd_decompress_bounded(frame, plain.size() + 10), plain);

  // A bomb: 64 MiB of zeros in a few kilobytes, announced or not; it fails at the bound.
  const std::string bomb = frame_without_size(std::string(64 << 20, '\0'));
  EXPECT_LT(bomb.size(), 64u << 10);
  struct Case {
    std::string frame;
    uint64_t size;
    const char* why;
  };
  // Frames with and without an announced size both appear, because one can be refused from its
  // header and the other only while output is produced. The doubled frame matters since zstd
  // itself accepts frames that follow one another.
  const std::vector<Case> cases = {
      {frame, plain.size() - 1, "announced size above the bound"},
      {frame_without_size(plain), plain.size() - 1, "output beyond the bound"},
      {bomb, 1 << 20, "bomb"},
      {frame, plain.size() + 1, "shorter than listed"},
      {frame.substr(0, frame.size() - 10), plain.size(), "cut short"},
      {frame + frame, plain.size(), "a second frame"},
      {frame + "x", plain.size(), "trailing byte"},
      {"not a frame at all", 18, "garbage"},
      {"", 0, "nothing"},
  };
  for (const Case& c : cases) EXPECT_FALSE(zstd_decompress_exact(c.frame, c.size).ok()) << c.why;
  EXPECT_FALSE(zstd_decompress_bounded(bomb, 1 << 20).ok());
}

// The raw SHA-256 of the bytes as a Digest. The copy takes d.size() bytes, so the raw result must
// be at least that long.
Digest digest_of(const std::string& bytes) {
  const std::string raw = [&] {
    Sha256 sha;
    sha.update(bytes);
    return sha.raw_final();
  }();
  Digest d;
  std::memcpy(d.data(), raw.data(), d.size());
  return d;
}

// A valid index for the tests to damage: chunks of 4096 and 904 bytes add up to the listed 5000,
// the last one may be below the minimum, and the empty file has no chunks. The digests stand for
// no real content; only their agreement matters.
ChunkIndex sample_index() {
  ChunkIndex index;
  index.params = kSmall;
  ChunkedFile a{"data/a.pak", 5000, digest_of("a"), {}};
  a.chunks.push_back(ChunkRef{0, 4096, digest_of("a0")});
  a.chunks.push_back(ChunkRef{4096, 904, digest_of("a1")});
  index.files.push_back(a);
  index.files.push_back(ChunkedFile{"empty", 0, digest_of(""), {}});
  return index;
}

TEST(ChunkIndexTest, RoundTripsAndRefusesEveryDamage) {
  const std::string plain = encode_chunk_index(sample_index());
  // read_chunk_index takes the compressed form, whereas decode_chunk_index below takes the plain
  // bytes.
  Result<ChunkIndex> back = read_chunk_index(*zstd_compress(plain, 19));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->params, kSmall);
  ASSERT_EQ(back->files.size(), 2u);
  EXPECT_EQ(back->files[0].p, "data/a.pak");
  ASSERT_EQ(back->files[0].chunks.size(), 2u);
  EXPECT_EQ(back->files[0].chunks[1].offset, 4096u);
  EXPECT_EQ(back->files[0].chunks[1].digest, digest_of("a1"));
  EXPECT_TRUE(back->files[1].chunks.empty());

  // Starts from a fresh sample for each row, so a row carries just its own damage. The encoder
  // writes the bad value as given, and refusing it is left to the decoder.
  auto with = [](auto change) {
    ChunkIndex index = sample_index();
    change(index);
    return encode_chunk_index(index);
  };
  struct Case {
    std::string plain;
    const char* why;
  };
  // The cut positions follow the encoded layout: 8 bytes of magic, then the 4-byte format, and the
  // file count at offset 24. The replacement strings pass their length explicitly, because a plain
  // literal would end at its first zero byte.
  const std::vector<Case> cases = {
      {plain.substr(0, plain.size() - 1), "cut short"},
      {plain + "x", "trailing byte"},
      {"OMBRAXCX" + plain.substr(8), "magic"},
      {plain.substr(0, 8) + std::string("\x02\0\0\0", 4) + plain.substr(12), "format"},
      {with([](ChunkIndex& i) { i.params.avg_size = 20000; }), "average not a power of two"},
      {with([](ChunkIndex& i) { i.params.max_size = 8u << 20; }), "chunks beyond what a launcher holds"},
      {with([](ChunkIndex& i) { i.files[0].chunks[1].size = 0; }), "empty chunk"},
      {with([](ChunkIndex& i) { i.files[0].chunks[0].size = 70000; }), "chunk above the maximum"},
      {with([](ChunkIndex& i) { i.files[0].s = 5001; }), "sizes do not add up"},
      {plain.substr(0, 24) + std::string("\xff\xff\xff\xff", 4) + plain.substr(28), "file count beyond the bytes"},
  };
  for (const Case& c : cases) EXPECT_FALSE(decode_chunk_index(c.plain).ok()) << c.why;
  EXPECT_FALSE(read_chunk_index(plain).ok());  // not compressed
}

TEST(ChunkIndexTest, MustAgreeWithTheManifest) {
  Manifest m;
  // "other" has no entry in the index, so a manifest may list files that are not chunked.
  m.files = {{"data/a.pak", 5000, digest_hex(digest_of("a"))}, {"empty", 0, digest_hex(digest_of(""))},
             {"other", 1, digest_hex(digest_of("o"))}};
  EXPECT_TRUE(check_chunk_index(sample_index(), m).ok());
  for (FileEntry& e : m.files) {
    for (char& c : e.h) c = static_cast<char>(std::toupper(c));
  }
  EXPECT_TRUE(check_chunk_index(sample_index(), m).ok());  // digests compare ignoring case
  // Changes copies of both sides, so that one case cannot spoil the next.
  auto refused = [&](auto change) {
    ChunkIndex index = sample_index();
    Manifest copy = m;
    change(index, copy);
    return !check_chunk_index(index, copy).ok();
  };
  EXPECT_TRUE(refused([](ChunkIndex&, Manifest& mm) { mm.files[0].s = 5001; }));
  EXPECT_TRUE(refused([](ChunkIndex&, Manifest& mm) { mm.files[0].h = digest_hex(digest_of("b")); }));
  // Paths are compared with their case, unlike digests.
  EXPECT_TRUE(refused([](ChunkIndex& i, Manifest&) { i.files[0].p = "data/A.pak"; }));
  // The repeated entry agrees with the manifest taken by itself; it is refused for being there
  // twice.
  EXPECT_TRUE(refused([](ChunkIndex& i, Manifest&) { i.files.push_back(i.files[1]); }));
}

}  // namespace
}  // namespace ombrax
