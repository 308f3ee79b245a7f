// The framework on Windows: the UI thread runs a Win32 message loop. Queued tasks reach it through
// one posted message at a time (a flag keeps the message queue from filling up), so they also run
// inside modal loops such as the tray menu's.
#include "framework/desktop.hpp"

#include "framework/app_inner.hpp"
#include "framework/win32/host_window.hpp"
#include "platform/win32/top_level_windows.hpp"

namespace vexlo::fw::detail {
namespace {

// Runs the tasks queued when the message arrived; later ones get a message of their own, so a task
// that queues another never keeps the loop from its messages.
void run_queued_tasks(HostWindow& host, AppInner& app) {
  host.wake_pending.store(false);
  std::size_t count = 0;
  {
    std::lock_guard lock(app.loop_mutex);
    count = app.loop_queue.size();
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::function<void()> task;
    {
      std::lock_guard lock(app.loop_mutex);
      if (app.loop_ended || app.loop_queue.empty()) break;
      task = std::move(app.loop_queue.front());
      app.loop_queue.pop_front();
    }
    run_guarded(task);
  }
  std::lock_guard lock(app.loop_mutex);
  if (app.loop_ended) {
    // A menu still open (the tray's) runs a loop of its own that would keep the quit waiting.
    EndMenu();
    PostQuitMessage(0);
  } else if (!app.loop_queue.empty()) {
    wake_loop(app);
  }
}

LRESULT CALLBACK host_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* host = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!host) return DefWindowProcW(hwnd, message, wparam, lparam);
  auto app = host->app.lock();
  switch (message) {
    case kRunTasksMessage:
      if (app) run_queued_tasks(*host, *app);
      return 0;
    case kCallMessage:
      (*reinterpret_cast<const std::function<void()>*>(lparam))();
      return 0;
    case kTrayMessage:
      return handle_tray_message(*host, lparam);
    case WM_COMMAND:
      handle_menu_command(*host, LOWORD(wparam));
      return 0;
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
      return handle_session_end(*host, message, wparam);
    default:
      break;
  }
  // Explorer restarted: the notification area forgot our icon.
  if (host->taskbar_created != 0 && message == host->taskbar_created) {
    {
      std::lock_guard lock(host->tray_mutex);
      host->tray_added = false;
    }
    sync_tray_icon(*host);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND create_host_window(HostWindow* host) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = host_window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kHostWindowClass;
  RegisterClassExW(&wc);  // fails harmlessly when a second application in the process registered it
  // A hidden top-level window rather than a message-only one: it receives "TaskbarCreated", and the
  // tray menu needs a window that can be brought to the foreground to close when the user clicks away.
  HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, kHostWindowClass, L"Vexlo", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              instance, nullptr);
  if (hwnd) SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
  return hwnd;
}

}  // namespace

HostWindow& host_window(AppInner& app) { return *static_cast<HostWindow*>(app.desktop.get()); }

void call_on_ui(HostWindow& host, const std::function<void()>& fn) {
  if (GetCurrentThreadId() == host.thread_id) {
    fn();
    return;
  }
  SendMessageW(host.hwnd, kCallMessage, 0, reinterpret_cast<LPARAM>(&fn));
}

void attach_desktop(const std::shared_ptr<AppInner>& app) {
  auto host = std::make_shared<HostWindow>();
  host->app = app;
  host->thread_id = GetCurrentThreadId();
  host->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  host->hwnd = create_host_window(host.get());
  // An elevated instance would not hear it from the normal-level Explorer otherwise (UIPI).
  if (host->hwnd) ChangeWindowMessageFilterEx(host->hwnd, host->taskbar_created, MSGFLT_ALLOW, nullptr);
  app->desktop = host;
  auto shell = make_desktop_shell(host);
  app->tray.set_shell(shell);
  app->notifications.set_shell(shell);
  app->dialogs.set_shell(shell);
  app->shortcuts.set_shell(shell);
  // The close button asks, as Window::close does: the program may keep the window or only hide it.
  std::weak_ptr<AppInner> weak = app;
  std::weak_ptr<HostWindow> weak_host = host;
  platform::win32::set_window_message_handler(
      [weak, weak_host](platform::Hwnd hwnd, std::uint32_t message, std::uintptr_t wparam,
                        std::intptr_t lparam) -> std::optional<std::intptr_t> {
        if (message != WM_CLOSE) {
          auto h = weak_host.lock();
          return h ? window_message(*h, reinterpret_cast<HWND>(hwnd), message, wparam, lparam) : std::nullopt;
        }
        auto a = weak.lock();
        if (auto window = a ? a->window_by_hwnd(hwnd) : nullptr) (void)Window(window).close();
        return 0;
      });
}

void wake_loop(AppInner& app) {
  if (!app.desktop) return;
  auto& host = host_window(app);
  if (host.wake_pending.exchange(true)) return;
  if (!PostMessageW(host.hwnd, kRunTasksMessage, 0, 0)) host.wake_pending.store(false);
}

void run_loop(AppInner& app) {
  auto& host = host_window(app);
  // Tasks queued before the loop started (during the setup hook) run first.
  if (auto self = host.app.lock()) run_queued_tasks(host, *self);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::lock_guard lock(app.loop_mutex);
  app.loop_ended = true;
}

bool windows_need_ui_thread() { return true; }

SimControlOps sim_control_ops() { return {}; }

void destroy_desktop_window(AppInner& app, platform::Hwnd hwnd) {
  if (!app.desktop) {
    platform::destroy_window(hwnd);
    return;
  }
  call_on_ui(host_window(app), [hwnd] { platform::destroy_window(hwnd); });
}

}  // namespace vexlo::fw::detail
