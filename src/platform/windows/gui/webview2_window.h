// Pieces of the Win32/WebView2 window shared by its source files (not a public interface). The
// browser's COM objects never leave these files; all of them are used on the window's thread only.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <functional>
#include <string>

#include "WebView2.h"
#include "platform/web_window.h"

namespace ombrax::platform::webview2 {

using Microsoft::WRL::ComPtr;

// A COM object for one of the browser's callback interfaces (completion and event handlers), calling
// `fn` with Invoke's arguments. Reference-counted; starts with one reference, owned by the caller.
template <typename I, typename M = decltype(&I::Invoke)>
class Handler;

template <typename I, typename C, typename... A>
class Handler<I, HRESULT (STDMETHODCALLTYPE C::*)(A...)> final : public I {
 public:
  Handler(const IID& iid, std::function<HRESULT(A...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

 private:
  ~Handler() = default;
  const IID iid_;
  std::function<HRESULT(A...)> fn_;
  LONG refs_ = 1;
};

template <typename I, typename F>
ComPtr<I> make_handler(const IID& iid, F fn) {
  ComPtr<I> handler;
  handler.Attach(new Handler<I>(iid, std::move(fn)));
  return handler;
}

// A string the browser allocated (CoTaskMemAlloc) as UTF-8, freed here. Empty for nullptr.
std::string take_co_string(LPWSTR text);

// A copy of `text` the browser may keep and free (CoTaskMemAlloc); nullptr when out of memory.
LPWSTR co_string(const std::wstring& text);

// Serves the page assets under settings.asset_origin with the content policy and byte ranges.
Status install_asset_handler(ICoreWebView2Environment* environment, ICoreWebView2* view,
                             const WebWindowSettings& settings);

// Adds the host bridge script (run at document creation) and its web-message channel.
Status install_host_bridge(ICoreWebView2* view, const WebWindowSettings& settings);

// Runs one of the page's window operations ("minimize", "toggleMaximize", "hide", "startDragging",
// "painted") on the launcher window. Main thread.
Status window_operation(const std::string& op);

// Delivers an event to the listeners registered by the host bridge script. Main thread.
void deliver_event(ICoreWebView2* view, const std::string& name, const Json& payload);

// The notification-area icon's clean-up at the end of the process (an icon left behind stays in the
// area until the pointer passes over it). Main thread.
void remove_tray_icon();

// The message that runs a task posted to the window thread (lParam: a std::function<void()>*), and
// the hidden window that receives it (created by init_event_loop).
inline constexpr UINT kRunPostedTask = WM_APP + 0x10;
HWND task_window();

// Called from the main window's procedure on WM_ENDSESSION (the session is ending).
void run_termination_handler();

}  // namespace ombrax::platform::webview2
