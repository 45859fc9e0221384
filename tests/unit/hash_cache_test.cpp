/*
 * Checks the hash cache and the file check built on it. The cache maps a manifest path to size,
 * modification second and digest, and is stored as JSON that is either accepted whole or
 * discarded. check_files compares manifest entries with the files below a folder, takes digests
 * from the cache where size and second match, hashes the others and returns what still has to be
 * fetched. The fixture keeps one cache across the checks of a test, so a later check sees what an
 * earlier one recorded.
 */
#include "games/hash_cache.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "support/temp_dir.h"
#include "util/crypto.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

// Sets access and modification time alike. A failing ASSERT returns only from this helper, so the
// test is marked as failed but goes on.
void set_mtime(const fs::path& p, time_t secs, long nsec = 0) {
  timespec times[2] = {{secs, nsec}, {secs, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(HashCache, LoadAcceptsOnlyTheExactShape) {
  TempDir dir;
  const fs::path file = dir.path() / "hashcache.json";
  const std::string digest(64, 'a');
  struct Case {
    std::string text;
    size_t members;  // 0: the whole file is discarded
  };
  // The first row shows what is tolerated: unknown members beside "items" and an entry of zeros
  // with an empty digest. A single malformed entry empties the whole cache, which costs a new
  // hashing but never keeps half a file.
  const Case cases[] = {
      {R"({"items":{"a/b":[3,17,")" + digest + R"("],"c":[0,0,""]},"other":1})", 2},
      {R"({"items":{}})", 0},
      {R"({"items":{"a":[3,17]}})", 0},                       // two elements
      {R"({"items":{"a":[3,17,"x",1]}})", 0},                 // four elements
      {R"({"items":{"a":[-3,17,"x"]}})", 0},                  // negative size
      {R"({"items":{"a":[3,1.5,"x"]}})", 0},                  // fraction
      {R"({"items":{"a":[3,1e3,"x"]}})", 0},                  // exponent
      {R"({"items":{"a":[3,17,null]}})", 0},                  // digest not a string
      {R"({"items":{"ok":[1,1,"x"],"bad":{"s":1}}})", 0},     // one bad member spoils all
      {R"({"items":{"a":[1,1,"x"],"a":[1,1,"y"]}})", 0},      // duplicate member
      {R"({"x":{"a":[1,{"b":null}]},"items":{"a":[1,2,"d"]},"y":[[],{}],"z":-1.5} )", 1},  // others skipped
      {R"({"items":{},"items":{"a":[1,2,"d"]}})", 0},        // "items" twice
      {R"({"items":{"a":[1,2,["x"]]}})", 0},
      {R"({"items":{"a":[18446744073709551616,2,"x"]}})", 0},  // beyond 64 bits
      {R"({"items":{"a":[1,2,"x"]}})" "\n", 1},
      {R"({"other":{"a":[1,2,"x"]}})", 0},                   // no "items"
      {R"({"items":[]})", 0},
      {R"([])", 0},
      {R"({"items":{}} x)", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(load_hash_cache(file).size(), c.members) << c.text;
  }
  write_file(file, cases[0].text);
  HashCache cache = load_hash_cache(file);
  // The three array elements are size, modification second and digest, in that order.
  EXPECT_EQ(cache["a/b"].size, 3u);
  EXPECT_EQ(cache["a/b"].mtime, 17u);
  EXPECT_EQ(cache["a/b"].digest, digest);
  EXPECT_TRUE(load_hash_cache(dir.path() / "missing.json").empty());
}

TEST(HashCache, SaveWritesCompactJsonThatLoadsBack) {
  TempDir dir;
  const fs::path file = dir.path() / "hashcache.json";
  save_hash_cache(file, {});
  EXPECT_EQ(read_file(file), R"({"items":{}})");

  HashCache cache;
  // The largest 64-bit value must come back exactly, so sizes cannot pass through a double. One
  // more, 18446744073709551616, is refused in the table above.
  cache["data\\x.pak"] = {18446744073709551615ull, 1700000000, std::string(64, 'f')};
  cache["\"quoted\" 한글"] = {0, 0, ""};
  save_hash_cache(file, cache);
  const std::string text = read_file(file);
  // The search begins behind the Korean word, which takes 6 bytes in UTF-8, because the key itself
  // contains a space. If the word were written as escapes, find would fail and the search would
  // hit that space.
  EXPECT_EQ(text.find_first_of(" \n\r\t", text.find("한글") + 6), std::string::npos) << text;
  HashCache back = load_hash_cache(file);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back["data\\x.pak"].size, 18446744073709551615ull);
  EXPECT_EQ(back["\"quoted\" 한글"].digest, "");
  EXPECT_FALSE(fs::exists(dir.path() / "hashcache.json.tmp"));

  // A folder that cannot take the file: nothing happens, nothing is thrown.
  save_hash_cache(dir.path() / "no" / "such" / "hashcache.json", cache);
}

TEST(HashCache, MtimeIsWholeSecondsFollowingLinks) {
  TempDir dir;
  const fs::path file = dir.path() / "f";
  write_file(file, "x");
  // Just short of the next second: the fraction must be dropped, not rounded up.
  set_mtime(file, 1700000000, 999999999);
  EXPECT_EQ(file_mtime_secs(file), 1700000000u);
  fs::create_symlink(file, dir.path() / "link");
  EXPECT_EQ(file_mtime_secs(dir.path() / "link"), 1700000000u);
  // Times before 1970 become 0, the same answer as for a missing file.
  set_mtime(file, -5);
  EXPECT_EQ(file_mtime_secs(file), 0u);
  EXPECT_EQ(file_mtime_secs(dir.path() / "missing"), 0u);
}

// Runs check_files on a temporary folder and keeps its side results for the tests. cache_ lives on
// between checks, while the events, the counters and the changed flag describe the latest one.
class CheckFiles : public ::testing::Test {
 protected:
  // Size and digest are taken from the content given here, so the entry describes the file as it
  // should be, whatever is on disk.
  FileEntry entry(const std::string& p, const std::string& content) {
    return FileEntry{p, content.size(), sha256_hex(content)};
  }
  // Clears the events, runs the check and unpacks its outcome. The counters are read before the
  // error return, so they are fresh even after a failed check; changed_ keeps its old value in
  // that case.
  Result<std::vector<PendingFile>> check(const std::vector<FileEntry>& files) {
    events_.clear();
    ProgressMeter meter([this](const Progress& p) { events_.push_back(p); });
    Result<CheckOutcome> out = check_files(files, dir_.path(), cache_, &meter);
    counted_ = {meter.bytes(), meter.files()};
    if (!out) return Err{out.error()};
    changed_ = out->cache_changed;
    return out->pending;
  }
  // Reduces the records to their paths as the manifest spells them, keeping the order.
  static std::vector<std::string> paths(const std::vector<PendingFile>& pending) {
    std::vector<std::string> out;
    for (const PendingFile& f : pending) out.push_back(f.p);
    return out;
  }

  TempDir dir_;
  HashCache cache_;
  bool changed_ = false;  // whether the last check changed a member of the cache
  std::vector<Progress> events_;
  std::pair<uint64_t, uint64_t> counted_;  // the meter's bytes and entries after the last check
};

TEST_F(CheckFiles, FirstInstallHashesNothingAndListsEverything) {
  const std::vector<FileEntry> files = {entry("a.bin", "alpha"), entry("data\\b.pak", "beta"),
                                        entry("data/./c", "gamma")};
  Result<std::vector<PendingFile>> pending = check(files);
  ASSERT_TRUE(pending.ok()) << pending.error();
  // The record keeps the spelling of the manifest in p, while rel is the cleaned path for the
  // disk: "data/./c" gives data/c, and a backslash separates folders.
  EXPECT_EQ(paths(*pending), (std::vector<std::string>{"a.bin", "data\\b.pak", "data/./c"}));
  EXPECT_EQ((*pending)[1].rel, fs::path("data") / "b.pak");
  EXPECT_EQ((*pending)[2].rel, fs::path("data") / "c");
  EXPECT_EQ((*pending)[1].s, 4u);
  // Missing files have nothing to hash, so they leave no cache member.
  EXPECT_TRUE(cache_.empty());
}

TEST_F(CheckFiles, CacheIsTrustedWhileSizeAndSecondMatch) {
  const fs::path file = dir_.path() / "data" / "x.pak";
  write_file(file, "original");
  set_mtime(file, 1700000000);
  const FileEntry good = entry("data/x.pak", "original");
  ASSERT_TRUE(check({good})->empty());
  EXPECT_TRUE(changed_);
  ASSERT_EQ(cache_.count("data/x.pak"), 1u);
  EXPECT_EQ(cache_["data/x.pak"].mtime, 1700000000u);

  // Same size, same second, other bytes: an install trusts the cache, a fresh (repair) cache does not.
  write_file(file, "ORIGINAL");
  // Half a second later still falls into the same whole second, so the cached entry matches
  // although the bytes differ.
  set_mtime(file, 1700000000, 500000000);
  EXPECT_TRUE(check({good})->empty());
  EXPECT_FALSE(changed_);
  // Keeps the member with the digest of "original", which the touched-file case further down
  // starts from.
  HashCache saved = cache_;
  cache_.clear();
  EXPECT_EQ(paths(*check({good})), std::vector<std::string>{"data/x.pak"});
  // The cache records what was found on disk, not what the manifest asked for.
  EXPECT_EQ(cache_["data/x.pak"].digest, sha256_hex("ORIGINAL"));
  EXPECT_TRUE(changed_);

  // Touched but unchanged: hashed again, found in order, member refreshed.
  cache_ = saved;
  write_file(file, "original");
  set_mtime(file, 1700000100);
  EXPECT_TRUE(check({good})->empty());
  // The old second no longer matched, so the file was hashed again; its digest was right and only
  // the time in the member had to change.
  EXPECT_EQ(cache_["data/x.pak"].mtime, 1700000100u);
  EXPECT_TRUE(changed_);

  // Wrong size: pending without reading, cache untouched.
  write_file(file, "longer content");
  set_mtime(file, 1700000200);
  // 14 bytes on disk against 8 listed settle the matter without hashing, and the member keeps the
  // time of the previous check.
  EXPECT_EQ(check({good})->size(), 1u);
  EXPECT_FALSE(changed_);
  EXPECT_EQ(cache_["data/x.pak"].mtime, 1700000100u);
}

// Large files take another reading path than small ones; what is in a file's place but is no file
// (a folder, a named pipe without a writer) is pending, and never holds the check up.
TEST_F(CheckFiles, LargeFilesAndWhatIsNoFile) {
  std::string big((3u << 20) + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 13);
  write_file(dir_.path() / "big.pak", big);
  const FileEntry good = entry("big.pak", big);
  ASSERT_TRUE(check({good})->empty());
  EXPECT_EQ(cache_["big.pak"].digest, good.h);

  // Flips one bit in the middle and keeps the size, so only hashing the content can reveal the
  // change.
  big[big.size() / 2] ^= 1;
  write_file(dir_.path() / "big.pak", big);
  // Both writes may fall into the same second, and then the old member would still match.
  cache_.clear();
  EXPECT_EQ(paths(*check({good})), std::vector<std::string>{"big.pak"});
  EXPECT_EQ(cache_["big.pak"].digest, sha256_hex(big));

  fs::create_directories(dir_.path() / "folder");
  const std::string fifo = (dir_.path() / "pipe").string();
  // Opening a pipe for reading normally blocks until a writer appears, so the check must not
  // simply open what it finds. The listed size of 0 matters, as Linux reports 0 for a pipe too and
  // the size alone would not rule it out.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(paths(*check({entry("folder", ""), entry("pipe", "")})),
            (std::vector<std::string>{"folder", "pipe"}));
}

TEST_F(CheckFiles, DigestComparisonIgnoresCaseAndPathsAreMembersAsWritten) {
  write_file(dir_.path() / "d" / "f", "content");
  FileEntry upper = entry("d/f", "content");
  for (char& c : upper.h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Both spellings lead to the same file on disk but are separate members, because the cache is
  // keyed by the path as the manifest writes it.
  FileEntry other_spelling = upper;
  other_spelling.p = "d\\f";
  EXPECT_TRUE(check({upper, other_spelling})->empty());
  EXPECT_EQ(cache_.size(), 2u);
  // The stored digest is the computed one in lower case, even though the manifest gave it in upper
  // case.
  EXPECT_EQ(cache_["d\\f"].digest, sha256_hex("content"));
}

TEST_F(CheckFiles, UnreadableFileIsPendingWithEmptyDigest) {
  const fs::path file = dir_.path() / "locked";
  write_file(file, "secret");
  fs::permissions(file, fs::perms::none);
  // A privileged user can read the file despite its mode, so the situation under test cannot be
  // set up there.
  if (std::ifstream(file).good()) GTEST_SKIP() << "running with privileges that ignore file modes";
  EXPECT_EQ(check({entry("locked", "secret")})->size(), 1u);
  // The size matched, so the file was examined: it leaves a member, and the empty digest cannot
  // equal a listed one.
  EXPECT_EQ(cache_["locked"].digest, "");
  fs::permissions(file, fs::perms::owner_all);
}

// The check counts bytes: the listed size of every entry, those of a large hashed file as they are
// read, so the bar moves inside it too; the entries are counted beside them.
TEST_F(CheckFiles, CountsListedBytesAndEntries) {
  std::vector<FileEntry> files;
  uint64_t bytes = 0;
  for (int i = 0; i < 60; ++i) {
    const std::string content = i == 7 ? std::string(3 * 1024 * 1024 + 5, 'z') : "x" + std::to_string(i);
    files.push_back(entry("f" + std::to_string(i), content));
    if (i % 2 == 0) write_file(dir_.path() / ("f" + std::to_string(i)), content);  // odd ones are missing
    // Missing files count with their listed size too, so the total depends on the manifest alone.
    bytes += content.size();
  }
  files.push_back(entry("wrong-size", "four"));
  write_file(dir_.path() / "wrong-size", "three");
  // The file on disk has 5 bytes, but the listed 4 are what counts.
  bytes += 4;
  ASSERT_TRUE(check(files).ok());
  ASSERT_GE(events_.size(), 1u);
  EXPECT_EQ(events_[0].phase, "check");
  EXPECT_EQ(events_[0].done, 0u);
  EXPECT_EQ(events_[0].total, bytes);
  EXPECT_EQ(events_[0].files_done, 0u);
  EXPECT_EQ(events_[0].files_total, 61u);
  // The end state is read from the meter, so the test does not depend on how many events were sent
  // or on what the last one said.
  EXPECT_EQ(counted_, std::make_pair(bytes, uint64_t{61}));
  // Progress may neither step back nor pass the total, even though several threads report to it.
  for (size_t k = 1; k < events_.size(); ++k) {
    EXPECT_GE(events_[k].done, events_[k - 1].done);
    EXPECT_LE(events_[k].done, bytes);
  }
}

TEST_F(CheckFiles, CancelRequestStopsTheCheck) {
  std::vector<FileEntry> files;
  for (int i = 0; i < 40; ++i) files.push_back(entry("f" + std::to_string(i), "x"));
  // The flag is set before the call, so the check has to notice it without any file to hash. It
  // also runs without a meter here.
  std::atomic<bool> cancel{true};
  Result<CheckOutcome> out = check_files(files, dir_.path(), cache_, nullptr, &cancel);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "cancelled");
}

// The files are examined on several threads at once; what comes out must not depend on which
// thread finished first: pending records and cache members follow the manifest.
TEST_F(CheckFiles, ManyFilesComeOutInManifestOrder) {
  // i % 5 spreads the five kinds evenly, 46 files each, so neighbouring entries take different
  // paths and finish at different times.
  enum Kind { kGood, kMissing, kWrongSize, kWrongBytes, kCachedGood };
  std::vector<FileEntry> files;
  std::vector<std::string> expected_pending;
  for (int i = 0; i < 230; ++i) {
    const Kind kind = static_cast<Kind>(i % 5);
    const std::string p = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
    // Some large enough to take the overlapped read, most a few bytes.
    const std::string content = std::string(i % 41 == 0 ? 4 * 1024 * 1024 + 7 : 10 + i, static_cast<char>('a' + i % 26));
    files.push_back(entry(p, content));
    const fs::path file = dir_.path() / ("d" + std::to_string(i % 7)) / ("f" + std::to_string(i));
    if (kind == kGood || kind == kCachedGood) write_file(file, content);
    if (kind == kWrongSize) write_file(file, content + "+");
    // Same size but other bytes: "#" never occurs in the content, which consists of one letter
    // from a to z.
    if (kind == kWrongBytes) write_file(file, std::string(content.size(), '#'));
    if (kind == kCachedGood) {
      set_mtime(file, 1700000000);
      // Matches the time just set and the listed digest, so this entry can be answered from the
      // cache.
      cache_[p] = CacheEntry{content.size(), 1700000000, files.back().h};
    }
    // Filled while the manifest is built, so it already has the order the result must follow.
    if (kind == kMissing || kind == kWrongSize || kind == kWrongBytes) expected_pending.push_back(p);
  }
  Result<std::vector<PendingFile>> pending = check(files);
  ASSERT_TRUE(pending.ok()) << pending.error();
  EXPECT_EQ(paths(*pending), expected_pending);
  EXPECT_EQ(counted_.second, files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const Kind kind = static_cast<Kind>(i % 5);
    SCOPED_TRACE(files[i].p);
    if (kind == kMissing || kind == kWrongSize) {
      // These kinds are settled before hashing, so nothing is recorded for them.
      EXPECT_EQ(cache_.count(files[i].p), 0u);
    } else {
      ASSERT_EQ(cache_.count(files[i].p), 1u);
      // A file with wrong bytes was hashed and does have a member, but with the digest of its real
      // content.
      EXPECT_EQ(cache_[files[i].p].digest == files[i].h, kind != kWrongBytes);
    }
  }
}

TEST_F(CheckFiles, RefusedPathStopsAtThatEntry) {
  write_file(dir_.path() / "ok", "fine");
  // The list covers a step upwards, an absolute path, a drive letter, the launcher's own folder
  // and an empty path. "a/../b" is refused too, although it would stay inside the folder.
  for (std::string bad : {"../x", "/abs", "C:x", "_launcher/a", "a/../b", ""}) {
    cache_.clear();
    // "nope" has the same 4 bytes of length as "fine" on disk, so the first entry is hashed and
    // leaves the member expected below; another length would have left none.
    Result<std::vector<PendingFile>> r = check({entry("ok", "nope"), entry(bad, "x"), entry("later", "y")});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "잘못된 경로가 있어요: " + bad);
    EXPECT_EQ(cache_.count("ok"), 1u);  // entries before it were examined
    EXPECT_EQ(cache_.count("later"), 0u);
  }
}

}  // namespace
}  // namespace ombrax
