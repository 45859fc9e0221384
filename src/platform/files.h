// File work that the game library needs beyond std::filesystem: whole-file reads and writes that
// reach the disk, atomic replacement, and a lock that other processes of this user see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ombrax::platform {

struct FileInfo {
  bool regular = false;
  uint64_t size = 0;
  uint64_t mtime_secs = 0;  // last modification, whole seconds since the Unix epoch
};

// One open file, owned by the operation that opened it and closed when dropped. Error texts are
// the system's own description of the failure.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool is_open() const;
  // Reads up to `size` bytes; 0 means the end of the file.
  Result<size_t> read_some(void* into, size_t size);
  // Writes every byte or fails; retries short writes.
  Status write_all(const void* data, size_t size);
  // Makes the written bytes durable before returning.
  Status sync();
  // Asks the system to start writing `length` bytes from `offset` out to the disk without waiting
  // for it, so that a later sync has less left to do. A hint: where the system has no such call it
  // does nothing, and failures show up at the sync.
  void start_writeback(uint64_t offset, uint64_t length);
  // Closes now and reports what the close said (a delayed write error shows up here).
  Status close();

  // What the system says of the open file; nothing when it cannot tell.
  std::optional<FileInfo> info() const;

  // Hands the file's first `length` bytes, from its start, to `sink` in order, a piece of a few
  // hundred KiB at a time (one buffer, reused, so the sink finds it in the processor's cache), telling
  // the system they are read front to back. A file cut shorter than `length` meanwhile fails with an
  // error. The reading position afterwards is unspecified.
  using ChunkSink = void (*)(void* context, const unsigned char* data, size_t size);
  Status stream_contents(uint64_t length, ChunkSink sink, void* context);

 private:
  friend Result<File> open_for_reading(const std::filesystem::path& file);
  friend Result<File> create_for_writing(const std::filesystem::path& file);
  friend Result<File> open_for_appending(const std::filesystem::path& file);
  explicit File(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;
};

// Opens a file for reading from its start. Opening never waits (a named pipe in its place does not
// hold the caller up).
Result<File> open_for_reading(const std::filesystem::path& file);
// Creates `file`, or empties it when it exists, for writing.
Result<File> create_for_writing(const std::filesystem::path& file);

// Opens an existing file for writing at its end (a transfer that continues where an earlier one
// stopped). Fails when the file is missing.
Result<File> open_for_appending(const std::filesystem::path& file);

// Bytes that this user may still write on the file system holding `folder` (which must exist).
// Fails with the system's text.
Result<uint64_t> free_space(const std::filesystem::path& folder);

// True when `error_text` is the system's description of a full disk or an exhausted quota, as a
// failed write reports it: retrying such a write only fills the disk again.
bool is_out_of_space(const std::string& error_text);

// The whole content of `file`, read through the handle in as few reads as its size allows.
Result<std::string> read_whole_file(const std::filesystem::path& file);

// What the system says of `file` (links followed); nothing when it does not exist or cannot be read.
std::optional<FileInfo> file_info(const std::filesystem::path& file);

// Renames `from` over `to` in one step, replacing what `to` held.
Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` to `temp`, makes them durable, and renames `temp` over `target`: `target` holds
// either its old content or all of the new, never a part. `temp` is removed on failure.
Status write_file_durably(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes);

// Removes `path` with everything below it, read-only files included. A link (a symbolic link, a
// junction) is removed as a link and never entered, also when `path` itself is one: what it points
// to, and its read-only mark, are never touched. A missing `path` counts as removed.
// Fails with the system's text for the first entry that could not be removed; what was removed
// before stays removed. Where the system can only follow a link (Wine, for the host's symbolic
// links), removing one fails instead.
Status remove_tree(const std::filesystem::path& path);

// True when `path` is a link (symbolic link, junction), or the system opens what it points to
// instead of the entry itself.
bool is_link(const std::filesystem::path& path);

// Makes an existing file's content durable (opened, flushed, closed).
Status sync_file(const std::filesystem::path& file);

// Makes the content and names of many files durable in one pass, cheaper than a sync_file each:
// on Linux one flush per file system they lie on; elsewhere each file in turn. Fails with the
// system's text for the first that could not be made durable.
Status sync_files(const std::vector<std::filesystem::path>& files);

// An exclusive advisory lock on a file, held by this process until dropped. The system drops it
// with the process, so a killed holder never leaves it behind.
class FileLock {
 public:
  enum class Outcome { kTaken, kHeldElsewhere, kUnavailable };

  FileLock() = default;
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock on `file` (created when missing) without waiting.
  Outcome try_take(const std::filesystem::path& file);
  bool held() const { return handle_ != -1; }
  void release();

 private:
  intptr_t handle_ = -1;
};

// True when some process holds a FileLock on `file`. A missing file is not locked.
bool file_is_locked(const std::filesystem::path& file);

}  // namespace ombrax::platform
