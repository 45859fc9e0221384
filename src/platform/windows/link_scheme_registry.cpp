// "scheme://" links for the current user: HKCU\Software\Classes\<scheme> with the URL Protocol mark,
// an icon and the open command that passes the link as the one argument.
#include <windows.h>

#include "platform/link_scheme.h"
#include "platform/windows/wide.h"

namespace fs = std::filesystem;

namespace ombrax::platform {
namespace {

Status set_value(const std::wstring& key, const wchar_t* name, const std::wstring& data) {
  HKEY h = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                               nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return Err{win::error_text(static_cast<DWORD>(rc))};
  rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                      static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS) return Err{win::error_text(static_cast<DWORD>(rc))};
  return ok_status();
}

std::wstring without_long_prefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  return path;
}

}  // namespace

std::string desktop_exec_line(const fs::path& exe) {
  // The registry's open command: the path in double quotes (a Windows path holds none), then "%1".
  return "\"" + win::narrow(without_long_prefix(exe.wstring())) + "\" \"%1\"";
}

fs::path current_executable() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(without_long_prefix(buf));
    }
    buf.resize(buf.size() * 2);
  }
}

// The icon is the executable's own (DefaultIcon below): `icon` is for desktops that name a file.
Status register_link_scheme(const std::string& app_id, const std::string& scheme, const fs::path& exe,
                            const fs::path& /*icon*/) {
  const std::wstring key = L"Software\\Classes\\" + win::widen(scheme);
  const std::wstring path = without_long_prefix(exe.wstring());
  if (Status s = set_value(key, nullptr, win::widen("URL:" + app_id + " protocol")); !s) return s;
  if (Status s = set_value(key, L"URL Protocol", L""); !s) return s;
  if (Status s = set_value(key + L"\\DefaultIcon", nullptr, path + L",0"); !s) return s;
  return set_value(key + L"\\shell\\open\\command", nullptr, win::widen(desktop_exec_line(exe)));
}

}  // namespace ombrax::platform
