// The notification-area icon on Windows, with its menu: a hidden window receives the icon's mouse
// messages and the menu's commands. The icon is added again when the taskbar comes back (Explorer
// restarted).
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/tray.h"
#include "platform/windows/gui/webview2_window.h"
#include "platform/windows/wide.h"

namespace ombrax::platform {
namespace {

// The icon's mouse messages come to the tray window as this message (lParam: the mouse message).
constexpr UINT kTrayCallback = WM_APP + 1;
constexpr UINT kIconId = 1;

struct TrayState {
  TraySettings settings;
  HWND hwnd = nullptr;
  HMENU menu = nullptr;
  NOTIFYICONDATAW icon{};
  bool shown = false;  // the icon is in the notification area
  UINT taskbar_created = 0;
};

TrayState* tray = nullptr;  // main thread only

void run_item(size_t index) {
  if (index < tray->settings.items.size() && tray->settings.on_item) {
    tray->settings.on_item(tray->settings.items[index].id);
  }
}

void show_menu() {
  POINT pt;
  GetCursorPos(&pt);
  // The menu closes when the user clicks elsewhere only if its owner is in the foreground.
  SetForegroundWindow(tray->hwnd);
  TrackPopupMenu(tray->menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, pt.x, pt.y, 0, tray->hwnd, nullptr);
  PostMessageW(tray->hwnd, WM_NULL, 0, 0);
}

bool add_icon() {
  tray->shown = Shell_NotifyIconW(NIM_ADD, &tray->icon) != FALSE;
  return tray->shown;
}

LRESULT CALLBACK tray_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (tray != nullptr) {
    if (msg == kTrayCallback) {
      switch (LOWORD(lp)) {
        case WM_LBUTTONUP:
          // A plain click on the icon runs the activate item ("open").
          for (size_t i = 0; i < tray->settings.items.size(); ++i) {
            if (tray->settings.items[i].id == tray->settings.activate_item) run_item(i);
          }
          break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          show_menu();
          break;
        default:
          break;
      }
      return 0;
    }
    if (msg == WM_COMMAND && HIWORD(wp) == 0) {
      const UINT id = LOWORD(wp);
      if (id >= 1) run_item(id - 1);
      return 0;
    }
    if (tray->taskbar_created != 0 && msg == tray->taskbar_created) {
      add_icon();
      return 0;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

namespace webview2 {

void remove_tray_icon() {
  if (tray == nullptr || !tray->shown) return;
  Shell_NotifyIconW(NIM_DELETE, &tray->icon);
  tray->shown = false;
}

}  // namespace webview2

// A notification area shows the icon while the taskbar runs and took it; without one (no Explorer)
// closing the window ends the launcher, as on a Linux desktop without a tray host.
bool tray_host_present() { return tray != nullptr && tray->shown && FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

Status create_tray(const TraySettings& settings) {
  if (tray != nullptr) return Err{"트레이 아이콘이 이미 있어요"};
  tray = new TrayState{settings};  // lives until the process ends
  const HINSTANCE instance = GetModuleHandleW(nullptr);

  tray->menu = CreatePopupMenu();
  if (tray->menu == nullptr) return Err{"트레이 메뉴를 만들 수 없어요"};
  for (size_t i = 0; i < tray->settings.items.size(); ++i) {
    const TrayItem& item = tray->settings.items[i];
    if (!AppendMenuW(tray->menu, MF_STRING, i + 1, win::widen(item.text).c_str())) {
      return Err{"트레이 메뉴 항목을 만들 수 없어요: " + item.id};
    }
  }

  const std::wstring window_class = L"OMBRAX-tray-" + win::widen(tray->settings.id);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = tray_proc;
  wc.hInstance = instance;
  wc.lpszClassName = window_class.c_str();
  if (RegisterClassExW(&wc) == 0) return Err{"트레이 아이콘을 만들 수 없어요: " + win::last_error_text()};
  // A plain hidden top-level window (not message-only): the taskbar's broadcast reaches only those.
  tray->hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, window_class.c_str(), win::widen(tray->settings.tooltip).c_str(),
                               WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (tray->hwnd == nullptr) return Err{"트레이 아이콘을 만들 수 없어요: " + win::last_error_text()};
  tray->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");

  NOTIFYICONDATAW& icon = tray->icon;
  icon.cbSize = sizeof(icon);
  icon.hWnd = tray->hwnd;
  icon.uID = kIconId;
  icon.uFlags = NIF_MESSAGE | NIF_TIP;
  icon.uCallbackMessage = kTrayCallback;
  // The executable's main icon; no image when it has none.
  icon.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  if (icon.hIcon != nullptr) icon.uFlags |= NIF_ICON;
  const std::wstring tip = win::widen(tray->settings.tooltip);
  wcsncpy_s(icon.szTip, tip.c_str(), _TRUNCATE);
  add_icon();
  return ok_status();
}

}  // namespace ombrax::platform
