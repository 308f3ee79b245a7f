#pragma once
// The Windows host's hidden window: it belongs to the UI thread, and queued tasks, the tray
// icon's clicks and its menu's commands all arrive there as messages.
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "framework/services.hpp"
#include "framework/types.hpp"
#include "framework/webview/browser_fallback.hpp"
#include "framework/webview/view_host.hpp"

namespace vexlo::fw::detail {

struct AppInner;

// The class name other programs (and the test helpers) find the window by.
inline constexpr wchar_t kHostWindowClass[] = L"VexloHostWindow";
inline constexpr UINT kRunTasksMessage = WM_APP + 1;
inline constexpr UINT kTrayMessage = WM_APP + 2;
inline constexpr UINT kCallMessage = WM_APP + 3;  // lParam: a std::function<void()>* run on the UI thread
inline constexpr UINT kTrayIconId = 1;
// The tray menu's entry n (0-based, separators counted) sends WM_COMMAND with this id plus n.
inline constexpr UINT kFirstMenuCommand = 1000;

struct HostWindow {
  std::weak_ptr<AppInner> app;
  HWND hwnd = nullptr;
  DWORD thread_id = 0;
  std::atomic<bool> wake_pending{false};
  UINT taskbar_created = 0;

  std::mutex tray_mutex;  // guards the tray fields; never held while a handler runs
  std::optional<TrayConfig> tray;
  bool tray_visible = false;
  bool tray_added = false;
  HICON tray_icon = nullptr;

  // The windows' web views, made with the first window; none without a web view runtime. UI thread only.
  std::unique_ptr<webview::ViewHost> views;
  bool views_tried = false;
  // Pages of windows without a usable view go to the browser. UI thread only.
  std::unique_ptr<webview::BrowserFallback> browser;
  // How each of the program's windows was built, by handle, from its build until it closes. UI thread only.
  std::map<HWND, WindowConfig> view_windows;
  // Labels of the windows whose view is ready to paint them (only those may be see-through). UI thread only.
  std::set<std::string> ready_views;
  // From WM_QUERYENDSESSION to a WM_ENDSESSION that says the session goes on. UI thread only.
  bool session_ending = false;
};

HostWindow& host_window(AppInner& app);
// Runs `fn` on the UI thread and waits (at once when already there).
void call_on_ui(HostWindow& host, const std::function<void()>& fn);
// Adds, changes or removes the notification-area icon as the tray record says.
void sync_tray_icon(HostWindow& host);
void show_tray_menu(HostWindow& host);
LRESULT handle_tray_message(HostWindow& host, LPARAM lparam);
void handle_menu_command(HostWindow& host, UINT command);
DesktopShellPtr make_desktop_shell(std::shared_ptr<HostWindow> host);
// A message of one of the program's windows, for its web view (UI thread); none when not taken over.
std::optional<LRESULT> window_message(HostWindow& host, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// The session ends (log-off, shutdown, an installer's restart manager): WM_QUERYENDSESSION is answered at
// once and starts saving the notes; WM_ENDSESSION(TRUE) runs the program's quit, waits a short while for
// it and finishes the exit itself when it has not, so the notes, the tray icon and the database log are
// dealt with before the system ends us; WM_ENDSESSION(FALSE) (the log-off was cancelled) ends nothing.
LRESULT handle_session_end(HostWindow& host, UINT message, WPARAM wparam);

}  // namespace vexlo::fw::detail
