// Process listing from a Toolhelp snapshot; each process's full image path from QueryFullProcessImageNameW.
#include <windows.h>
#include <tlhelp32.h>

#include "platform/processes.h"
#include "platform/windows/wide.h"

namespace fs = std::filesystem;

namespace ombrax::platform {

bool same_file_name(const fs::path& a, const fs::path& b) {
  // File names on Windows compare ignoring case (NTFS's own upper-casing, as the ordinal compare does).
  const std::wstring& x = a.native();
  const std::wstring& y = b.native();
  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
         CSTR_EQUAL;
}

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (h == nullptr) continue;  // the idle and system processes, other users' processes
    std::wstring buf(32768, L'\0');
    DWORD n = static_cast<DWORD>(buf.size());
    if (QueryFullProcessImageNameW(h, 0, buf.data(), &n) && n > 0) {
      buf.resize(n);
      out.push_back(ProcessInfo{static_cast<int>(entry.th32ProcessID), fs::path(buf)});
    }
    CloseHandle(h);
  }
  CloseHandle(snap);
  return out;
}

std::vector<int> processes_using(const fs::path& folder) {
  // Windows keeps a running program's file from being replaced, so its image path is what counts.
  std::vector<int> out;
  const int self = static_cast<int>(GetCurrentProcessId());
  for (const ProcessInfo& p : list_processes()) {
    if (p.pid != self && path_is_inside(p.exe, folder)) out.push_back(p.pid);
  }
  return out;
}

std::vector<int> wine_prefix_processes(const fs::path& prefix) {
  (void)prefix;  // games run natively on Windows
  return {};
}

void end_processes(const std::vector<int>& pids) {
  for (int pid : pids) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (h == nullptr) continue;  // gone already
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
}


}  // namespace ombrax::platform
