// Files on Windows: UTF-16 paths, made extended-length ("\\?\") when long, and sharing modes that
// let the launcher and the game read each other's files while neither deletes what the other holds.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/windows/wide.h"
#include "util/utf8.h"

namespace fs = std::filesystem;

namespace ombrax::platform {
namespace {

HANDLE handle_of(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t to_handle(HANDLE h) { return reinterpret_cast<intptr_t>(h); }
Err last_error() { return Err{win::last_error_text()}; }

// Paths past the classic limit get the extended-length form, which no length limit applies to
// (it takes a full path with backslashes only, so it is made absolute and normal first).
std::wstring sys_path(const fs::path& p) {
  std::wstring w = p.wstring();
  if (w.size() < MAX_PATH - 12 || w.rfind(L"\\\\?\\", 0) == 0) return w;
  std::error_code ec;
  fs::path full = fs::absolute(p, ec);
  if (ec) return w;
  w = full.lexically_normal().make_preferred().wstring();
  if (w.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + w.substr(2);
  return L"\\\\?\\" + w;
}

HANDLE open_handle(const fs::path& file, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return CreateFileW(sys_path(file).c_str(), access, share, nullptr, disposition, flags, nullptr);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::optional<FileInfo> info_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION bhfi{};
  if (!GetFileInformationByHandle(h, &bhfi)) return std::nullopt;
  FileInfo info;
  info.regular = (bhfi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  info.size = (static_cast<uint64_t>(bhfi.nFileSizeHigh) << 32) | bhfi.nFileSizeLow;
  // 100-ns intervals since 1601 to whole seconds since 1970.
  const uint64_t ticks =
      (static_cast<uint64_t>(bhfi.ftLastWriteTime.dwHighDateTime) << 32) | bhfi.ftLastWriteTime.dwLowDateTime;
  constexpr uint64_t kEpochDelta = 116444736000000000ULL;
  info.mtime_secs = ticks < kEpochDelta ? 0 : (ticks - kEpochDelta) / 10000000ULL;
  return info;
}

}  // namespace

File::~File() {
  if (handle_ != -1) CloseHandle(handle_of(handle_));
}

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(handle_of(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

bool File::is_open() const { return handle_ != -1; }

Result<size_t> File::read_some(void* into, size_t size) {
  DWORD n = 0;
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!ReadFile(handle_of(handle_), into, want, &n, nullptr)) return last_error();
  return static_cast<size_t>(n);
}

Status File::write_all(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!WriteFile(handle_of(handle_), p, chunk, &n, nullptr)) return last_error();
    if (n == 0) return Err{win::error_text(ERROR_WRITE_FAULT)};
    p += n;
    size -= n;
  }
  return ok_status();
}

Status File::sync() {
  if (!FlushFileBuffers(handle_of(handle_))) return last_error();
  return ok_status();
}

// FlushFileBuffers is the only flush there is, and it waits: the final sync does the work.
void File::start_writeback(uint64_t, uint64_t) {}

Status File::close() {
  HANDLE h = handle_of(handle_);
  handle_ = -1;
  if (!CloseHandle(h)) return last_error();
  return ok_status();
}

Result<File> open_for_reading(const fs::path& file) {
  // Others may read, write and delete meanwhile: a check must never stop the game or an update.
  HANDLE h = open_handle(file, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  return File(to_handle(h));
}

Result<File> create_for_writing(const fs::path& file) {
  HANDLE h = open_handle(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  return File(to_handle(h));
}

Result<File> open_for_appending(const fs::path& file) {
  HANDLE h = open_handle(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) {
    Err failed = last_error();
    CloseHandle(h);
    return failed;
  }
  return File(to_handle(h));
}

Result<uint64_t> free_space(const fs::path& folder) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(sys_path(folder).c_str(), &available, nullptr, nullptr)) return last_error();
  return static_cast<uint64_t>(available.QuadPart);
}

bool is_out_of_space(const std::string& error_text) {
  return error_text == win::error_text(ERROR_DISK_FULL) || error_text == win::error_text(ERROR_HANDLE_DISK_FULL);
}

std::optional<FileInfo> file_info(const fs::path& file) {
  // Through a handle, so that links are followed; folders need the backup-semantics flag to open.
  HANDLE h = open_handle(file, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<FileInfo> info = info_of(h);
  CloseHandle(h);
  return info;
}

std::optional<FileInfo> File::info() const { return info_of(handle_of(handle_)); }

Status File::stream_contents(uint64_t length, ChunkSink sink, void* context) {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(handle_of(handle_), start, nullptr, FILE_BEGIN)) return last_error();
  // A small buffer stays in the processor's cache for the sink.
  constexpr DWORD kBlock = 64u << 10;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlock]);
  for (uint64_t done = 0; done < length;) {
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(kBlock, length - done));
    DWORD n = 0;
    if (!ReadFile(handle_of(handle_), buffer.get(), want, &n, nullptr)) return last_error();
    if (n == 0) return Err{"the file became shorter while it was read"};
    sink(context, buffer.get(), n);
    done += n;
  }
  return ok_status();
}


Status replace_file(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(sys_path(from).c_str(), sys_path(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  return ok_status();
}

namespace {

// A handle's own path as the system resolves it ("\\?\C:\..."), or empty.
std::wstring final_path(HANDLE h) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    if (n < out.size()) {
      out.resize(n);
      return out;
    }
    out.resize(n + 1);
  }
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The entry at `path` itself, never what a link there points to.
struct Entry {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD attributes = 0;
  DWORD links = 1;      // names of the file (a hard link has more than one)
  bool link = false;    // a symbolic link or junction, opened as itself
  bool followed = false;  // the system opened what a link points to (see open_entry)
  ~Entry() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// The folder that holds `path`, as the system resolves it; links above the entry are followed, as
// any path through them would be.
std::wstring parent_final_path(const fs::path& path) {
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = L".";
  HANDLE h = open_handle(parent, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::wstring out = final_path(h);
  CloseHandle(h);
  return out;
}

// Opens the entry at `path` for deleting without following a link (FILE_FLAG_OPEN_REPARSE_POINT),
// whatever attributes the file system reports. Some systems follow a link even so (Wine, for the
// host's symbolic links): the handle's own path then lies elsewhere than the entry's, which marks
// it `followed`, and nothing may be done through it. Fails with ERROR_FILE_NOT_FOUND when nothing is
// there.
DWORD open_entry(const fs::path& path, const std::wstring& parent, Entry& e) {
  e.handle = open_handle(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (e.handle == INVALID_HANDLE_VALUE) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(e.handle, &info)) return GetLastError();
  e.attributes = info.dwFileAttributes;
  e.links = info.nNumberOfLinks;
  e.link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const std::wstring own = final_path(e.handle);
  const std::wstring expected = parent + L"\\" + path.filename().wstring();
  e.followed = !e.link && !parent.empty() && !own.empty() && !same_name(own, expected);
  return ERROR_SUCCESS;
}

// Marks the open entry for deletion; it goes when the last handle closes. A read-only file is
// deleted without changing its mark where the system can; else the mark is cleared for the delete
// and put back afterwards when the file has other names (a hard link), which keep it.
DWORD delete_entry(const Entry& e) {
  FILE_DISPOSITION_INFO_EX ex{FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                              FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
  // FileDispositionInfoEx (Windows 10 1809 on), which these headers only name for later targets.
  constexpr auto kDispositionEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  if (SetFileInformationByHandle(e.handle, kDispositionEx, &ex, sizeof ex)) return ERROR_SUCCESS;
  const bool read_only = (e.attributes & FILE_ATTRIBUTE_READONLY) != 0 && !e.link;
  FILE_BASIC_INFO basic{};
  if (read_only) {
    basic.FileAttributes = (e.attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    if ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) basic.FileAttributes &= ~FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(e.handle, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO plain{TRUE};
  const DWORD err = SetFileInformationByHandle(e.handle, FileDispositionInfo, &plain, sizeof plain) ? ERROR_SUCCESS
                                                                                                     : GetLastError();
  if (read_only && (err != ERROR_SUCCESS || e.links > 1)) {
    basic.FileAttributes = e.attributes;
    SetFileInformationByHandle(e.handle, FileBasicInfo, &basic, sizeof basic);
  }
  return err;
}

// The names in the folder at `path`, read through a handle of its own (the entry's handle, open for
// deleting, keeps out the system's own folder search, which does not share deletion).
DWORD list_folder(const fs::path& path, std::vector<std::wstring>& names) {
  HANDLE h = open_handle(path, FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  std::vector<ULONGLONG> buffer((64u << 10) / sizeof(ULONGLONG));
  FILE_INFO_BY_HANDLE_CLASS what = FileFullDirectoryRestartInfo;
  DWORD err = ERROR_SUCCESS;
  for (;;) {
    if (!GetFileInformationByHandleEx(h, what, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(ULONGLONG)))) {
      err = GetLastError();
      if (err == ERROR_NO_MORE_FILES) err = ERROR_SUCCESS;
      break;
    }
    what = FileFullDirectoryInfo;
    const auto* at = reinterpret_cast<const unsigned char*>(buffer.data());
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
      std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(std::move(name));
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  CloseHandle(h);
  return err;
}

Status remove_entry(const fs::path& path, const std::wstring& parent) {
  Entry e;
  if (const DWORD err = open_entry(path, parent, e); err != ERROR_SUCCESS) {
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return ok_status();
    return Err{win::error_text(err)};
  }
  if (e.followed) {
    return Err{"cannot remove a link without following it here; remove it by hand: " + path_to_utf8(path)};
  }
  if ((e.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !e.link) {
    const std::wstring own = final_path(e.handle);
    std::vector<std::wstring> names;
    if (const DWORD err = list_folder(path, names); err != ERROR_SUCCESS) return Err{win::error_text(err)};
    for (const std::wstring& name : names) {
      if (Status st = remove_entry(path / name, own); !st) return st;
    }
  }
  if (const DWORD err = delete_entry(e); err != ERROR_SUCCESS) return Err{win::error_text(err)};
  return ok_status();
}

}  // namespace

// Each entry is opened as itself and deleted through that handle: the C++ library's remove_all, and
// deleting by name, follow a link that the file system does not mark as one.
Status remove_tree(const fs::path& path) { return remove_entry(path, parent_final_path(path)); }

bool is_link(const fs::path& path) {
  Entry e;
  if (open_entry(path, parent_final_path(path), e) != ERROR_SUCCESS) return false;
  return e.link || e.followed;
}

Status sync_file(const fs::path& file) {
  // Flushing needs write access; others keep theirs.
  HANDLE h = open_handle(file, GENERIC_WRITE, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  const bool ok = FlushFileBuffers(h) != FALSE;
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok) return Err{win::error_text(err)};
  return ok_status();
}

// Windows has no flush of a whole volume for an ordinary user, so each file is flushed in turn.
Status sync_files(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    if (Status st = sync_file(file); !st) return st;
  }
  return ok_status();
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (handle_ != -1) CloseHandle(handle_of(handle_));  // closing drops the byte-range lock
  handle_ = -1;
}

// The lock is on the first byte (past the end of the empty file is allowed); the system drops it
// when the holder's handle closes, also when the process dies.
FileLock::Outcome FileLock::try_take(const fs::path& file) {
  release();
  HANDLE h = open_handle(file, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return Outcome::kUnavailable;
  OVERLAPPED at{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    handle_ = to_handle(h);
    return Outcome::kTaken;
  }
  const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
  CloseHandle(h);
  return held ? Outcome::kHeldElsewhere : Outcome::kUnavailable;
}

bool file_is_locked(const fs::path& file) {
  HANDLE h = open_handle(file, GENERIC_READ, kShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  const bool taken = LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != FALSE;
  const bool held = !taken && GetLastError() == ERROR_LOCK_VIOLATION;
  if (taken) UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
  return held;
}

}  // namespace ombrax::platform
