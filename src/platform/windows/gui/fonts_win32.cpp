#include <windows.h>

#include "platform/fonts.h"
#include "platform/windows/wide.h"

namespace ombrax::platform {

std::vector<std::string> installed_font_families(const std::vector<std::string>& families) {
  std::vector<std::string> found;
  HDC dc = GetDC(nullptr);
  if (dc == nullptr) return families;  // cannot tell: the page's own list stays as it is
  for (const std::string& family : families) {
    const std::wstring name = win::widen(family);
    if (name.size() >= LF_FACESIZE) continue;
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    wcsncpy_s(query.lfFaceName, name.c_str(), _TRUNCATE);
    bool any = false;
    // Enumeration by face name lists only faces of that family, no substitutes.
    EnumFontFamiliesExW(
        dc, &query, [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM seen) -> int {
          *reinterpret_cast<bool*>(seen) = true;
          return 0;
        },
        reinterpret_cast<LPARAM>(&any), 0);
    if (any) found.push_back(family);
  }
  ReleaseDC(nullptr, dc);
  return found;
}

}  // namespace ombrax::platform
