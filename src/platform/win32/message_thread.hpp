#pragma once
// A backend thread with a message loop of its own. Win32 delivers low-level hooks, WinEvent hooks and
// hotkeys to the thread that installed them, and that thread must keep pumping. The backend owns such
// a thread, so callers on any thread keep working.
#include <functional>
#include <optional>

#include <windows.h>

namespace vexlo::platform::win32 {

class MessageThread {
 public:
  using Handler = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

  // Starts the thread and waits until its queue and its message-only window exist.
  explicit MessageThread(const wchar_t* name);
  MessageThread(const MessageThread&) = delete;
  MessageThread& operator=(const MessageThread&) = delete;

  // Runs fn on the thread and waits for it (SendMessageW: it also runs inside modal loops there);
  // called from the thread itself, runs it at once.
  void run(const std::function<void()>& fn) const;
  // Queues fn to run on the thread and returns at once. One the thread's queue refuses (full, or gone) is
  // dropped: the answer is then the system's error, for the caller to report (report_refused_post) once
  // it holds no lock that another thread may be waiting for.
  [[nodiscard]] std::optional<DWORD> post(std::function<void()> fn) const;
  // The thread's own message-only window (hotkeys are registered on it).
  HWND window() const { return window_; }
  DWORD thread_id() const { return thread_id_; }
  bool on_thread() const { return GetCurrentThreadId() == thread_id_; }
  // Messages to the thread's message-only window other than run requests; set before any arrive.
  void set_handler(Handler handler) { handler_ = std::move(handler); }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void loop(const wchar_t* name, HANDLE ready);

  HWND window_ = nullptr;
  DWORD thread_id_ = 0;
  Handler handler_;
};

// The thread of the low-level keyboard and mouse hooks, WinEvent hooks and hotkeys: kept free of
// anything slow, since the system drops a low-level hook that answers late.
MessageThread& hook_thread();
// Where the hook thread hands over what its hooks and hotkeys report (the hotkey dispatcher, the
// foreground and geometry listeners): whatever they do, however long, no keystroke waits for it.
MessageThread& dispatch_thread();
// What a refused post lost (a hotkey's release, a change of the foreground), in the program's log.
void report_refused_post(DWORD error);
// The low-level keyboard hook in place now (null when none), as the hook thread holds it.
HHOOK keyboard_hook_handle();

}  // namespace vexlo::platform::win32
