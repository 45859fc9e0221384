// The Windows test binary: GoogleTest, plus helper modes in which the tests start this same program
// as a child: "--echo-args FILE" writes the command line as the system splits it, "--std-kinds FILE"
// what its standard handles are, "--sleep [FILE]" waits to be ended (writing FILE first), and a copy
// named explorer.exe leaves "started.txt" beside itself.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::filesystem::path exe(std::wstring(self, n < MAX_PATH ? n : 0));
  if (_wcsicmp(exe.filename().c_str(), L"explorer.exe") == 0) {
    std::ofstream(exe.parent_path() / L"started.txt") << "started";
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--sleep") == 0) {
    if (argc >= 3) std::ofstream(std::filesystem::path(argv[2])) << "started";  // "--sleep FILE"
    Sleep(120000);
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--std-kinds") == 0) {
    // What each standard handle is: "char" (the null device, a console), "pipe", "disk" or "none".
    std::string kinds;
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      HANDLE h = GetStdHandle(which);
      const DWORD type = (h == nullptr || h == INVALID_HANDLE_VALUE) ? FILE_TYPE_UNKNOWN : GetFileType(h);
      kinds += type == FILE_TYPE_CHAR ? "char\n" : type == FILE_TYPE_PIPE ? "pipe\n" : type == FILE_TYPE_DISK ? "disk\n" : "none\n";
    }
    std::ofstream(std::filesystem::path(argv[2]), std::ios::binary) << kinds;
    return 0;
  }
  if (argc >= 3 && std::strcmp(argv[1], "--echo-args") == 0) {
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    std::wstring out = std::filesystem::current_path().wstring();
    for (int i = 3; i < n; ++i) out += L'\n' + std::wstring(wide[i]) + L'|';
    LocalFree(wide);
    std::ofstream(std::filesystem::path(argv[2]), std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size() * 2));
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
