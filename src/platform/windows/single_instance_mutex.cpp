// Single instance on Windows: a named mutex decides who is first (the system releases it when the
// owner dies); the first process keeps a hidden window that takes a second start's working folder
// and arguments as one WM_COPYDATA message.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/handover_message.h"
#include "platform/single_instance.h"
#include "platform/windows/wide.h"
#include "util/utf8.h"

namespace ombrax::platform {
namespace {

constexpr int kLookupTries = 40;
constexpr int kLookupSleepMs = 25;
constexpr UINT kAckTimeoutMs = 10000;
constexpr ULONG_PTR kHandoverTag = 1543;

class WindowGuard : public InstanceGuard {
 public:
  WindowGuard(HANDLE mutex, std::wstring window_class, std::wstring title)
      : mutex_(mutex), class_(std::move(window_class)), title_(std::move(title)) {
    // The window lives on a thread of its own with its own message loop, so hand-overs are taken
    // whatever the rest of the process is doing.
    std::unique_lock<std::mutex> lock(mu_);
    thread_ = std::thread([this] { run(); });
    ready_.wait(lock, [this] { return started_; });
  }

  ~WindowGuard() override {
    if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    UnregisterClassW(class_.c_str(), GetModuleHandleW(nullptr));
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }

  // Hand-overs that came before this call are delivered now, in order; later ones on the guard's
  // window thread as they arrive.
  // No activation tokens on Windows: the later start grants the foreground right instead.
  void listen(HandoverFn on_handover, ActivationFn on_activation) override {
    (void)on_activation;
    std::vector<std::pair<std::vector<std::string>, std::string>> early;
    {
      std::lock_guard<std::mutex> lock(mu_);
      handler_ = std::move(on_handover);
      early.swap(pending_);
    }
    for (auto& [args, cwd] : early) handler_(args, cwd);
  }

  bool has_window() const { return hwnd_ != nullptr; }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<WindowGuard*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_COPYDATA && self != nullptr) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      if (data->dwData != kHandoverTag) return FALSE;
      self->deliver(std::string(static_cast<const char*>(data->lpData), data->cbData));
      return TRUE;
    }
    if (msg == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    (void)wp;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void run() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &WindowGuard::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_.c_str();
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TRANSPARENT, class_.c_str(),
                                title_.c_str(), WS_POPUP | WS_DISABLED, 0, 0, 0, 0, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (hwnd != nullptr) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    {
      std::lock_guard<std::mutex> lock(mu_);
      hwnd_ = hwnd;
      started_ = true;
    }
    ready_.notify_all();
    if (hwnd == nullptr) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  void deliver(const std::string& data) {
    HandoverMessage message = decode_handover(data);
    std::vector<std::string> pieces = std::move(message.args);
    std::string cwd = std::move(message.cwd);
    HandoverFn handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!handler_) {
        pending_.emplace_back(std::move(pieces), std::move(cwd));
        return;
      }
      handler = handler_;
    }
    handler(pieces, cwd);
  }

  HANDLE mutex_;
  std::wstring class_;
  std::wstring title_;
  std::mutex mu_;
  std::condition_variable ready_;
  bool started_ = false;
  HWND hwnd_ = nullptr;
  std::thread thread_;
  HandoverFn handler_;
  std::vector<std::pair<std::vector<std::string>, std::string>> pending_;
};

bool hand_over(const std::wstring& window_class, const std::wstring& title, const std::vector<std::string>& args) {
  HWND target = nullptr;
  for (int i = 0; i < kLookupTries; ++i) {
    target = FindWindowW(window_class.c_str(), title.c_str());
    if (target != nullptr) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kLookupSleepMs));
  }
  if (target == nullptr) return false;
  // The running launcher may then raise its own window.
  DWORD owner = 0;
  GetWindowThreadProcessId(target, &owner);
  if (owner != 0) AllowSetForegroundWindow(owner);
  std::string msg = encode_handover({args, current_folder_utf8(), ""});
  COPYDATASTRUCT data{};
  data.dwData = kHandoverTag;
  data.cbData = static_cast<DWORD>(msg.size());
  data.lpData = msg.data();
  DWORD_PTR reply = 0;
  LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                                     kAckTimeoutMs, &reply);
  return sent != 0 && reply == TRUE;
}

}  // namespace

InstanceClaim claim_single_instance(const std::string& app_id, const std::vector<std::string>& args) {
  InstanceClaim claim;
  const std::wstring window_class = win::widen(app_id + "-sic");
  const std::wstring title = win::widen(app_id + "-siw");
  HANDLE mutex = CreateMutexW(nullptr, TRUE, win::widen(app_id + "-sim").c_str());
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (mutex == nullptr) {
    // No mutex at all: run alone rather than refuse to start.
    claim.first = true;
    return claim;
  }
  if (!existed) {
    claim.first = true;
    claim.guard = std::make_unique<WindowGuard>(mutex, window_class, title);
    return claim;
  }
  CloseHandle(mutex);
  claim.handed_over = hand_over(window_class, title, args);
  return claim;
}

}  // namespace ombrax::platform
