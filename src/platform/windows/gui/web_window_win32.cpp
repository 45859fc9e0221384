// The launcher window on Windows: a borderless Win32 window (resizable, with the system's shadow)
// holding a WebView2 browser that shows the built-in page. The browser's objects are made and used on
// this, the main, thread only; other threads reach them through post_to_event_loop.
#include <windows.h>
#include <dwmapi.h>
#include <windowsx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <utility>

#include "platform/browser.h"
#include "platform/event_loop.h"
#include "platform/link_scheme.h"
#include "platform/windows/gui/environment_options_webview2.h"
#include "platform/windows/gui/webview2_window.h"
#include "platform/windows/wide.h"
#include "shell/config_build.h"

namespace ombrax::platform {
namespace webview2 {
namespace {

constexpr const wchar_t* kWindowClass = L"OMBRAX-main";
constexpr int kResizeBorder = 6;  // logical pixels at each edge that resize the borderless window

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

struct WindowState {
  WebWindowSettings settings;
  HWND hwnd = nullptr;
  HBRUSH background = nullptr;
  COLORREF background_colour = RGB(0, 0, 0);
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  // Events posted before the page has loaded wait here: the page subscribes as its script runs.
  bool page_loaded = false;
  std::deque<std::pair<std::string, Json>> early_events;
  bool wants_shown = true;
};

WindowState* state = nullptr;  // main thread only; created once, never freed
constexpr size_t kMaxEarlyEvents = 256;

bool is_own_uri(const std::string& uri) { return uri.rfind(state->settings.asset_origin + "/", 0) == 0; }

bool is_web_uri(const std::string& uri) { return uri.rfind("https://", 0) == 0 || uri.rfind("http://", 0) == 0; }

UINT window_dpi() {
  const UINT dpi = state != nullptr && state->hwnd != nullptr ? GetDpiForWindow(state->hwnd) : GetDpiForSystem();
  return dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi;
}

int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI); }

bool parse_colour(const std::string& hex, COLORREF& out) {
  if (hex.size() != 7 || hex[0] != '#') return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(hex.c_str() + 1, &end, 16);
  if (end != hex.c_str() + 7) return false;
  out = RGB((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
  return true;
}

// The browser covers the window but for a thin frame at its edges, where the window itself takes
// the pointer to resize (the browser's own window would swallow it). Maximised, it covers all.
void fit_browser() {
  if (!state->controller) return;
  RECT bounds;
  GetClientRect(state->hwnd, &bounds);
  if (!IsZoomed(state->hwnd)) {
    const int border = scaled(kResizeBorder, window_dpi());
    InflateRect(&bounds, -border, -border);
  }
  state->controller->put_Bounds(bounds);
}

LRESULT hit_test(HWND hwnd, LPARAM lp) {
  if (IsZoomed(hwnd)) return HTCLIENT;
  POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  RECT r;
  GetWindowRect(hwnd, &r);
  const int border = scaled(kResizeBorder, window_dpi());
  const bool left = pt.x < r.left + border;
  const bool right = pt.x >= r.right - border;
  const bool top = pt.y < r.top + border;
  const bool bottom = pt.y >= r.bottom - border;
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCALCSIZE:
      // The whole window is client area: no system title bar or frame. Maximised, a frame-sized
      // strip would hang off the screen's edges, so the client area is pulled in by that much.
      if (wp == TRUE) {
        if (IsZoomed(hwnd)) {
          auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
          const UINT dpi = GetDpiForWindow(hwnd);
          const int frame = GetSystemMetricsForDpi(SM_CXFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
          InflateRect(&params->rgrc[0], -frame, -frame);
        }
        return 0;
      }
      break;
    case WM_NCHITTEST:
      return hit_test(hwnd, lp);
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      if (state != nullptr) {
        const UINT dpi = window_dpi();
        info->ptMinTrackSize.x = scaled(state->settings.min_width, dpi);
        info->ptMinTrackSize.y = scaled(state->settings.min_height, dpi);
      }
      return 0;
    }
    case WM_SIZE:
      if (state != nullptr) fit_browser();
      return 0;
    case WM_MOVE:
      if (state != nullptr && state->controller) state->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETFOCUS:
      if (state != nullptr && state->controller) {
        state->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      }
      return 0;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(hwnd, &r);
      if (state != nullptr && state->background != nullptr) FillRect(reinterpret_cast<HDC>(wp), &r, state->background);
      return 1;
    }
    case WM_CLOSE:
      // Alt+F4, the taskbar's close: the launcher decides (hide to the tray); never destroyed here.
      if (state != nullptr && state->settings.on_close_request) state->settings.on_close_request();
      return 0;
    case WM_ENDSESSION:
      if (wp == TRUE) run_termination_handler();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

[[noreturn]] void fail_browser(const std::string& what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::fprintf(stderr, "OMBRAX 런처를 시작할 수 없어요: %s (%s)\n", what.c_str(), code);
  std::fflush(stderr);
  std::abort();
}

// The player learns that the browser runtime is missing and may open its download page; the launcher
// then ends with exit code 0, before anything else has started.
[[noreturn]] void browser_missing() {
  const auto& texts = state->settings.browser_missing;
  const int answer = MessageBoxW(state->hwnd, win::widen(texts.text).c_str(), win::widen(texts.title).c_str(),
                                 MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND);
  if (answer == IDYES && !texts.download_url.empty()) (void)open_uri(texts.download_url);
  remove_tray_icon();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

bool runtime_missing(HRESULT hr) { return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

void on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_Uri(&raw);
  const std::string uri = take_co_string(raw);
  if (is_own_uri(uri)) {
    state->page_loaded = false;
    return;
  }
  // The page stays on its own origin; web links open in the player's browser instead.
  if (is_web_uri(uri)) (void)open_uri(uri);
  args->put_Cancel(TRUE);
}

void on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR raw = nullptr;
  args->get_Uri(&raw);
  const std::string uri = take_co_string(raw);
  if (is_web_uri(uri)) (void)open_uri(uri);
  args->put_Handled(TRUE);  // no window of the browser's own
}

void on_navigation_completed() {
  LPWSTR raw = nullptr;
  state->view->get_Source(&raw);
  const std::string uri = take_co_string(raw);
  state->page_loaded = true;
  std::deque<std::pair<std::string, Json>> waiting;
  waiting.swap(state->early_events);
  if (!is_own_uri(uri)) return;
  for (const auto& [name, payload] : waiting) deliver_event(state->view.Get(), name, payload);
}

// The page's process may end on its own (a crash, the system's memory): the page is loaded again.
// A page that keeps ending (a fourth time within a minute) is not restarted in a loop: the player is
// told, and loads it once more from the message.
constexpr size_t kMaxPageRestarts = 3;
constexpr ULONGLONG kPageRestartWindowMs = 60 * 1000;

void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  args->get_ProcessFailedKind(&kind);
  if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return;
  static std::deque<ULONGLONG> ends;
  const ULONGLONG now = GetTickCount64();
  while (!ends.empty() && now - ends.front() > kPageRestartWindowMs) ends.pop_front();
  state->page_loaded = false;
  if (ends.size() >= kMaxPageRestarts) {
    const auto& texts = state->settings.page_failed;
    const int answer = MessageBoxW(state->hwnd, win::widen(texts.detail).c_str(), win::widen(texts.title).c_str(),
                                   MB_RETRYCANCEL | MB_ICONWARNING);
    if (answer != IDRETRY) return;
    ends.clear();
  } else {
    ends.push_back(now);
  }
  state->view->Navigate(win::widen(state->settings.start_page).c_str());
}

HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr) fail_browser("브라우저 창을 만들 수 없어요", result);
  state->controller = controller;
  HRESULT hr = controller->get_CoreWebView2(&state->view);
  if (FAILED(hr) || !state->view) fail_browser("브라우저를 만들 수 없어요", hr);
  ICoreWebView2* view = state->view.Get();

  ComPtr<ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller2,
                                           reinterpret_cast<void**>(controller2.GetAddressOf())))) {
    const COLORREF c = state->background_colour;
    controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, GetRValue(c), GetGValue(c), GetBValue(c)});
  }

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(&settings)) && settings) {
    const BOOL dev = state->settings.developer_tools ? TRUE : FALSE;
    settings->put_AreDevToolsEnabled(dev);
    // The default menu leads away from the page (back, reload, save, print).
    settings->put_AreDefaultContextMenusEnabled(dev);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
  }

  EventRegistrationToken token{};
  view->add_NavigationStarting(
      make_handler<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            on_navigation_starting(args);
            return S_OK;
          })
          .Get(),
      &token);
  view->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            on_new_window(args);
            return S_OK;
          })
          .Get(),
      &token);
  view->add_NavigationCompleted(
      make_handler<ICoreWebView2NavigationCompletedEventHandler>(
          IID_ICoreWebView2NavigationCompletedEventHandler,
          [](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
            on_navigation_completed();
            return S_OK;
          })
          .Get(),
      &token);
  view->add_ProcessFailed(make_handler<ICoreWebView2ProcessFailedEventHandler>(
                              IID_ICoreWebView2ProcessFailedEventHandler,
                              [](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                on_process_failed(args);
                                return S_OK;
                              })
                              .Get(),
                          &token);

  if (Status s = install_asset_handler(state->environment.Get(), view, state->settings); !s) {
    fail_browser(s.error(), E_FAIL);
  }
  if (Status s = install_host_bridge(view, state->settings); !s) fail_browser(s.error(), E_FAIL);

  controller->put_IsVisible(state->wants_shown ? TRUE : FALSE);
  fit_browser();
  if (state->wants_shown && GetForegroundWindow() == state->hwnd) {
    controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  hr = view->Navigate(win::widen(state->settings.start_page).c_str());
  if (FAILED(hr)) fail_browser("런처 화면을 열 수 없어요", hr);
  return S_OK;
}

HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment) {
  if (runtime_missing(result)) browser_missing();
  if (FAILED(result) || environment == nullptr) fail_browser("브라우저를 시작할 수 없어요", result);
  state->environment = environment;
  HRESULT hr = environment->CreateCoreWebView2Controller(
      state->hwnd, make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                       IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, on_controller)
                       .Get());
  if (FAILED(hr)) fail_browser("브라우저 창을 만들 수 없어요", hr);
  return S_OK;
}

HWND create_native_window(const WebWindowSettings& s) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The executable's main icon (resource 1) for the taskbar and the window switcher.
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hIconSm = wc.hIcon;
  wc.lpszClassName = kWindowClass;
  if (RegisterClassExW(&wc) == 0) return nullptr;

  const UINT dpi = GetDpiForSystem();
  const int width = scaled(s.width, dpi);
  const int height = scaled(s.height, dpi);
  RECT work{0, 0, width, height};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor)) work = monitor.rcWork;
  const int x = work.left + ((work.right - work.left) - width) / 2;
  const int y = work.top + ((work.bottom - work.top) - height) / 2;
  // A popup with a sizing frame and a caption style: no system title bar is drawn (WM_NCCALCSIZE),
  // yet the window snaps, maximises, minimises to the taskbar and has the system's shadow.
  const DWORD style = WS_POPUP | WS_THICKFRAME | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  return CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, win::widen(s.title).c_str(), style, x, y, width, height,
                         nullptr, nullptr, instance, nullptr);
}

}  // namespace

std::string take_co_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = win::narrow(text);
  CoTaskMemFree(text);
  return out;
}

LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

Status window_operation(const std::string& op) {
  if (state == nullptr || state->hwnd == nullptr) return Err{"창이 없어요"};
  HWND hwnd = state->hwnd;
  if (op == "minimize") {
    ShowWindow(hwnd, SW_MINIMIZE);
  } else if (op == "toggleMaximize") {
    ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
  } else if (op == "hide") {
    // The page's close button: the same rule as the system's close request.
    if (state->settings.on_close_request) state->settings.on_close_request();
  } else if (op == "painted") {
    // The window shows the page as soon as the browser draws it; nothing to swap in.
  } else if (op == "startDragging") {
    // Only while the primary button is held: a move started without it would follow the pointer
    // until the next click.
    const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    if ((GetAsyncKeyState(button) & 0x8000) == 0) return ok_status();
    // The system's move loop, as a press on a title bar starts it (the browser's window holds the
    // pointer until then).
    POINT pt{};
    GetCursorPos(&pt);
    ReleaseCapture();
    PostMessageW(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(pt.x, pt.y));
  } else {
    return Err{"모르는 창 동작: " + op};
  }
  return ok_status();
}

}  // namespace webview2

using namespace webview2;

Status create_web_window(WebWindowSettings settings) {
  if (state != nullptr) return Err{"창이 이미 있어요"};
  state = new WindowState();
  state->settings = std::move(settings);
  const WebWindowSettings& s = state->settings;
  if (!parse_colour(s.background, state->background_colour)) state->background_colour = RGB(0, 0, 0);
  state->background = CreateSolidBrush(state->background_colour);

  // The loader is part of the launcher: it lies beside the executable and is loaded from there only.
  const std::filesystem::path loader_path = current_executable().parent_path() / "WebView2Loader.dll";
  HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (loader == nullptr) return Err{"WebView2Loader.dll을 불러올 수 없어요: " + win::last_error_text()};
  auto create_environment = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  auto browser_version = reinterpret_cast<BrowserVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  if (create_environment == nullptr || browser_version == nullptr) {
    return Err{"WebView2Loader.dll이 올바르지 않아요"};
  }

  // Asked before any window exists: without a runtime there is nothing to show.
  LPWSTR version = nullptr;
  const HRESULT found = browser_version(nullptr, &version);
  const bool have_runtime = SUCCEEDED(found) && version != nullptr;
  CoTaskMemFree(version);
  if (!have_runtime) browser_missing();

  state->hwnd = create_native_window(s);
  if (state->hwnd == nullptr) return Err{"창을 만들 수 없어요: " + win::last_error_text()};
  // The system's shadow around the borderless window.
  const MARGINS shadow{1, 1, 1, 1};
  DwmExtendFrameIntoClientArea(state->hwnd, &shadow);
  SetWindowPos(state->hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(state->hwnd, SW_SHOWNORMAL);
  SetForegroundWindow(state->hwnd);

  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(win::widen(s.browser_data_folder)), ec);
  ComPtr<ICoreWebView2EnvironmentOptions> options =
      make_environment_options(win::widen(s.browser_arguments), win::widen(s.asset_scheme));
  const HRESULT hr = create_environment(
      nullptr, win::widen(s.browser_data_folder).c_str(), options.Get(),
      make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, on_environment)
          .Get());
  if (runtime_missing(hr)) browser_missing();
  if (FAILED(hr)) return Err{"브라우저를 시작할 수 없어요: " + win::error_text(static_cast<DWORD>(hr))};
  return ok_status();
}

// No activation tokens on Windows: a later start grants the running launcher the foreground right.
void set_web_window_activation_token(const std::string&) {}

void show_web_window() {
  if (state == nullptr || state->hwnd == nullptr) return;
  state->wants_shown = true;
  ShowWindow(state->hwnd, SW_SHOW);
  if (IsIconic(state->hwnd)) ShowWindow(state->hwnd, SW_RESTORE);
  SetForegroundWindow(state->hwnd);
  if (state->controller) {
    state->controller->put_IsVisible(TRUE);
    state->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

void hide_web_window() {
  if (state == nullptr || state->hwnd == nullptr) return;
  state->wants_shown = false;
  ShowWindow(state->hwnd, SW_HIDE);
  // The page keeps running; it sees its document hidden (the friends poll skips its ticks).
  if (state->controller) state->controller->put_IsVisible(FALSE);
}

void emit_page_event(const std::string& name, const Json& payload) {
  if (state == nullptr) return;
  if (!state->page_loaded || !state->view) {
    if (state->early_events.size() == kMaxEarlyEvents) state->early_events.pop_front();
    state->early_events.emplace_back(name, payload);
    return;
  }
  LPWSTR raw = nullptr;
  state->view->get_Source(&raw);
  if (!is_own_uri(take_co_string(raw))) return;
  deliver_event(state->view.Get(), name, payload);
}

// Tests of the Windows window drive it through the browser's stand-in instead.
void start_page_state_dump(const std::string&) {}

}  // namespace ombrax::platform
