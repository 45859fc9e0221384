// The window thread's message loop. Work posted from other threads arrives as a message to a hidden
// message-only window, so it runs between the browser's own callbacks, never inside them.
#include <objbase.h>

#include <atomic>
#include <thread>

#include "platform/event_loop.h"
#include "platform/windows/gui/webview2_window.h"

namespace ombrax::platform {
namespace {

std::thread::id main_thread;
std::atomic<int> exit_code{0};
HWND tasks = nullptr;
std::function<void()>* termination_handler = nullptr;  // main thread; lives as long as the process

LRESULT CALLBACK task_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == webview2::kRunPostedTask) {
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lp));
    (*task)();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

namespace webview2 {

HWND task_window() { return tasks; }

void run_termination_handler() {
  if (termination_handler != nullptr) (*termination_handler)();
}

}  // namespace webview2

Status init_event_loop(int&, char**&) {
  main_thread = std::this_thread::get_id();
  // The browser's objects live in this thread's single-threaded apartment.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return Err{"COM을 시작할 수 없어요"};
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = task_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OMBRAX-tasks";
  if (RegisterClassExW(&wc) == 0) return Err{"창 클래스를 등록할 수 없어요"};
  tasks = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (tasks == nullptr) return Err{"메시지 창을 만들 수 없어요"};
  return ok_status();
}

void post_to_event_loop(std::function<void()> task) {
  if (std::this_thread::get_id() == main_thread) {
    task();
    return;
  }
  auto* posted = new std::function<void()>(std::move(task));
  if (tasks == nullptr || !PostMessageW(tasks, webview2::kRunPostedTask, 0, reinterpret_cast<LPARAM>(posted))) {
    delete posted;  // no loop to run it (the process is ending)
  }
}

int run_event_loop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  webview2::remove_tray_icon();
  return exit_code.load();
}

void quit_event_loop(int code) {
  exit_code.store(code);
  post_to_event_loop([] { PostQuitMessage(0); });
}

void on_termination_request(std::function<void()> handler) {
  termination_handler = new std::function<void()>(std::move(handler));
}

}  // namespace ombrax::platform
