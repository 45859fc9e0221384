#include <windows.h>
#include <shellapi.h>

#include "platform/browser.h"
#include "platform/windows/wide.h"

namespace ombrax::platform {

Status open_uri(const std::string& uri) {
  // The shell picks the handler registered for the scheme (the default browser for https).
  HINSTANCE rc = ShellExecuteW(nullptr, L"open", win::widen(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (reinterpret_cast<INT_PTR>(rc) <= 32) return Err{win::last_error_text()};
  return ok_status();
}

}  // namespace ombrax::platform
