/*
 * Exercises the platform file layer on real files: durable replacement, reading and writing
 * through handles, whole-file reads, streaming and locks. Each test works in its own temporary
 * folder. Failures are expected as returned values, and where a file can be missing, cut short or
 * locked, that case is tested beside the one that succeeds.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ombrax {
namespace {

TEST(Files, DurableWriteReplacesWholeAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir.path() / "version.txt";
  const fs::path temp = dir.path() / "version.txt.tmp";
  // The old content is longer than the new, so writing over it in place without truncating would
  // leave a visible tail.
  write_file(target, "old content that is longer");

  ASSERT_TRUE(platform::write_file_durably(target, temp, "1.0.1"));
  EXPECT_EQ(read_file(target), "1.0.1");
  EXPECT_FALSE(fs::exists(temp));

  // A temporary in a missing folder cannot be made: the target keeps its content.
  Status failed = platform::write_file_durably(target, dir.path() / "missing" / "t.tmp", "2.0");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(read_file(target), "1.0.1");
}

TEST(Files, ReadWriteInfoRoundTrip) {
  TempDir dir;
  const fs::path file = dir.path() / "데이터.bin";
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  {
    // The block ends the life of the writing handle before the file is examined and read back.
    Result<platform::File> out = platform::create_for_writing(file);
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE(out->write_all(bytes.data(), bytes.size()));
    ASSERT_TRUE(out->sync());
    ASSERT_TRUE(out->close());
  }
  std::optional<platform::FileInfo> info = platform::file_info(file);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->regular);
  EXPECT_EQ(info->size, bytes.size());
  EXPECT_GT(info->mtime_secs, 1500000000u);

  Result<platform::File> in = platform::open_for_reading(file);
  ASSERT_TRUE(in) << in.error();
  std::string back;
  // 300000 bytes do not fit into four blocks of 65536, so the loop needs at least five reads. A
  // read may return less than asked, so only *n bytes are appended, and 0 marks the end of the
  // file.
  char block[65536];
  for (;;) {
    Result<size_t> n = in->read_some(block, sizeof block);
    ASSERT_TRUE(n) << n.error();
    if (*n == 0) break;
    back.append(block, *n);
  }
  EXPECT_EQ(back, bytes);

  // Whole-file reads: larger than any first guess, empty, and what cannot be read.
  Result<std::string> whole = platform::read_whole_file(file);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, bytes);
  write_file(dir.path() / "empty", "");
  Result<std::string> empty = platform::read_whole_file(dir.path() / "empty");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "");
  EXPECT_FALSE(platform::read_whole_file(dir.path() / "missing"));
  EXPECT_FALSE(platform::read_whole_file(dir.path()));
  // A kernel file says its size is 0 and still has content.
  Result<std::string> generated = platform::read_whole_file("/proc/self/stat");
  ASSERT_TRUE(generated) << generated.error();
  EXPECT_GT(generated->size(), 20u);
  EXPECT_EQ(generated->back(), '\n');

  EXPECT_FALSE(platform::file_info(dir.path() / "missing"));
  // A folder does have information and is merely not regular, whereas a missing path has none.
  EXPECT_FALSE(platform::file_info(dir.path())->regular);
  EXPECT_FALSE(platform::open_for_reading(dir.path() / "missing"));
  ASSERT_TRUE(platform::sync_file(file));
  EXPECT_FALSE(platform::sync_file(dir.path() / "missing"));
}

// Streamed contents come out whole and in order across the pieces; a file cut short while it is
// streamed gives an error.
TEST(Files, StreamsContentsAndSurvivesAFileCutShort) {
  TempDir dir;
  const fs::path file = dir.path() / "big.pak";
  // The extra 123 bytes keep the size from being a multiple of a round piece size, so a short last
  // piece has to be delivered too.
  std::string bytes((20u << 20) + 123, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) >> 7);
  write_file(file, bytes);

  // What the callback needs between calls. It travels through the void* context, since the
  // callback itself captures nothing.
  struct Sink {
    std::string seen;
    fs::path cut;  // when set, the file is cut to 1 MiB at the first piece
    size_t calls = 0;
  };
  auto collect = [](void* context, const unsigned char* data, size_t size) {
    auto* sink = static_cast<Sink*>(context);
    // The cut happens after the caller passed the full size, so the stream expects more than 20
    // MiB and finds 1 MiB.
    if (sink->calls++ == 0 && !sink->cut.empty()) fs::resize_file(sink->cut, 1u << 20);
    sink->seen.append(reinterpret_cast<const char*>(data), size);
  };

  Result<platform::File> in = platform::open_for_reading(file);
  ASSERT_TRUE(in) << in.error();
  std::optional<platform::FileInfo> info = in->info();
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->regular);
  ASSERT_EQ(info->size, bytes.size());
  Sink whole;
  ASSERT_TRUE(in->stream_contents(info->size, collect, &whole));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print both strings of 20 MiB on a
  // mismatch.
  EXPECT_TRUE(whole.seen == bytes);
  EXPECT_GT(whole.calls, 1u);

  Sink cut;
  cut.cut = file;
  // The same handle is streamed a second time, after the first pass reached the end of the file.
  Status st = in->stream_contents(info->size, collect, &cut);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("shorter"), std::string::npos) << st.error();
  EXPECT_LT(cut.seen.size(), bytes.size());
  // Shows that the callback did run and cut the file, and that info() asks for the current size
  // instead of repeating the earlier one.
  EXPECT_EQ(in->info()->size, 1u << 20);
}

TEST(Files, LockIsExclusiveUntilReleased) {
  TempDir dir;
  const fs::path file = dir.path() / "job.lock";
  // A lock file that does not exist counts as not locked.
  EXPECT_FALSE(platform::file_is_locked(file));

  platform::FileLock first;
  ASSERT_EQ(first.try_take(file), platform::FileLock::Outcome::kTaken);
  EXPECT_TRUE(platform::file_is_locked(file));
  platform::FileLock second;
  // Both lock objects live in one process, so the lock has to exclude other holders within the
  // same process and not only other processes.
  EXPECT_EQ(second.try_take(file), platform::FileLock::Outcome::kHeldElsewhere);
  EXPECT_FALSE(second.held());

  first.release();
  EXPECT_FALSE(platform::file_is_locked(file));
  EXPECT_EQ(second.try_take(file), platform::FileLock::Outcome::kTaken);
  // A lock file that cannot be created is reported apart from one held elsewhere, so a caller can
  // tell the two situations apart.
  EXPECT_EQ(platform::FileLock().try_take(dir.path() / "missing" / "x.lock"),
            platform::FileLock::Outcome::kUnavailable);
}

}  // namespace
}  // namespace ombrax
