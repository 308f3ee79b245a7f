/*
 * Runs functions on a dedicated thread by sending or posting messages to its message-only window.
 * The constructor starts the thread and waits on an event until loop() has stored the thread id
 * and created the window, so both can be read from then on. run() lends the caller's function for
 * the length of a blocking send, while post() hands a heap copy over to the queue. Messages of
 * other kinds go to the handler, and to DefWindowProcW when it gives no answer.
 */
#include "platform/win32/message_thread.hpp"

#include <memory>
#include <string>
#include <thread>

#include "util/problem_report.hpp"

namespace vexlo::platform::win32 {

namespace {

// The value between these two, WM_APP + 0x101, is what the keyboard hook posts to the hook
// thread's window, so a new message needs another number.
constexpr UINT kRunMessage = WM_APP + 0x100;
constexpr UINT kPostedMessage = WM_APP + 0x102;  // lParam: a std::function<void()>* the thread deletes
constexpr wchar_t kClassName[] = L"VexloBackendThread";

void register_class_once() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
      // WM_NCCREATE carries the pointer given to CreateWindowExW; kept in the window's user data,
      // it lets the static window_proc find its object.
      if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      }
      return DefWindowProcW(hwnd, message, wparam, lparam);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

}  // namespace

MessageThread::MessageThread(const wchar_t* name) {
  register_class_once();
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The thread lives as long as the process: nothing joins it at exit.
  std::thread([this, name, ready] { loop(name, ready); }).detach();
  WaitForSingleObject(ready, INFINITE);
  CloseHandle(ready);
}

void MessageThread::loop(const wchar_t* name, HANDLE ready) {
  thread_id_ = GetCurrentThreadId();
  window_ = CreateWindowExW(0, kClassName, name, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
  // The class procedure has stored the object by now, so window_proc can take over. This comes
  // before SetEvent, as a run() or post() may follow as soon as the constructor returns.
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MessageThread::window_proc));
  SetEvent(ready);
  MSG msg;
  // GetMessageW gives 0 for WM_QUIT and -1 on an error; either ends the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

LRESULT CALLBACK MessageThread::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<MessageThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == kRunMessage) {
    (*reinterpret_cast<const std::function<void()>*>(lparam))();
    return 0;
  }
  if (message == kPostedMessage) {
    // Takes ownership back from the queue, so the function is deleted even when it throws.
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
    try {
      (*fn)();
    } catch (...) {
      // A listener's failure must not end the thread every later report needs.
    }
    return 0;
  }
  if (self && self->handler_)
    if (auto answer = self->handler_(hwnd, message, wparam, lparam)) return *answer;
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void MessageThread::run(const std::function<void()>& fn) const {
  if (on_thread()) {
    fn();
    return;
  }
  // The send returns only after window_proc has run fn, which is why a pointer to the caller's
  // object is enough.
  SendMessageW(window_, kRunMessage, 0, reinterpret_cast<LPARAM>(&fn));
}

std::optional<DWORD> MessageThread::post(std::function<void()> fn) const {
  auto task = std::make_unique<std::function<void()>>(std::move(fn));
  if (PostMessageW(window_, kPostedMessage, 0, reinterpret_cast<LPARAM>(task.get()))) {
    // Ownership passes to the queue only once the post is accepted; a refused task is freed here,
    // after the error code has been read.
    task.release();
    return std::nullopt;
  }
  return GetLastError();
}

void report_refused_post(DWORD error) {
  // A queue that is full (10,000 messages) or gone: what the message carried never arrives, and whoever
  // waits for it should be told why.
  report_problem("[platform] 线程消息队列拒收了一条消息 (" + std::to_string(error) + ")，该事件已丢失");
}

MessageThread& dispatch_thread() {
  // Created on first use and never deleted, because the detached thread goes on using the object
  // until the process ends.
  static MessageThread& thread = *new MessageThread(L"vexlo-hook-reports");
  return thread;
}

MessageThread& hook_thread() {
  static MessageThread& thread = *new MessageThread(L"vexlo-hooks");
  return thread;
}

}  // namespace vexlo::platform::win32
