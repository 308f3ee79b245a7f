#pragma once
// The web views of the program's windows, as the desktop host drives them: one view per window label,
// filling the window's client area. Where no web view runtime exists the host has no ViewHost and
// serves its windows through the loopback bridge instead.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "framework/bridge/assets.hpp"
#include "framework/host.hpp"
#include "framework/types.hpp"
#include "platform/windows.hpp"

namespace vexlo::fw::webview {

struct ViewHostConfig {
  Host* host = nullptr;  // receives IPC calls, scheme requests and page attachments
  std::span<const EmbeddedAsset> assets;
  std::string content_security_policy;
  std::filesystem::path user_data_folder;  // the web view's profile, under the data folder
  // Runs a task on the UI thread (in order); web views are only touched there.
  std::function<void(std::function<void()>)> run_on_ui;
  // The view of a window could not be built, even after the documented retries (UI thread): its page
  // is then served through the loopback bridge.
  std::function<void(const std::string& label)> view_failed;
  // The view of a window is ready to paint it, or no longer is (UI thread): only a window whose view
  // paints it may be see-through.
  std::function<void(const std::string& label, bool ready)> view_ready;
  // Asks the page of a window to save its note's draft now (a page only busy for a moment still does).
  std::function<void(const std::string& label)> save_draft;
  // The runtime kept crashing: every window is served through the loopback bridge from now on (UI thread).
  std::function<void()> views_given_up;
};

class ViewHost {
 public:
  virtual ~ViewHost() = default;
  // Starts building the view of window `label` inside `window` and loads its page (`url` as in the
  // window table). The view appears when ready; a failure is logged, retried where the runtime says a
  // new attempt can succeed, and otherwise reported through `view_failed`.
  virtual void create(const std::string& label, platform::Hwnd window, const std::string& url,
                      std::optional<Rgba> background) = 0;
  virtual void navigate(const std::string& label, const std::string& url) = 0;
  // Fits the view to its window's client area (after WM_SIZE or a DPI change).
  virtual void resize(const std::string& label) = 0;
  // Gives the view the keyboard focus.
  virtual void focus(const std::string& label) = 0;
  // The window moved: the view places its pop-ups (menus, pickers) anew.
  virtual void moved(const std::string& label) = 0;
  // Closes the view; its page leaves (a notes flush still owed is answered as for a window without a page).
  virtual void destroy(const std::string& label) = 0;
  // The session may end (WM_QUERYENDSESSION), and its outcome (WM_ENDSESSION): the runtime may end its
  // processes in between, which is no crash.
  virtual void session_query() {}
  virtual void session_ended(bool /*ending*/) {}
};

// What the program says once when its windows open in the browser: no web view runtime exists, the web
// views cannot start on the UI thread (COM would not take its apartment), or the runtime kept crashing.
inline constexpr const char* kMissingRuntimeTitle = "Vexlo";
inline constexpr const char* kMissingRuntimeText = "未找到 WebView2 运行时，窗口将在浏览器中打开";
inline constexpr const char* kViewsCannotStartText = "WebView2 无法在此进程中启动，窗口将在浏览器中打开";
inline constexpr const char* kViewsCrashingText = "WebView2 反复崩溃，窗口将在浏览器中打开";

using Notify = std::function<void(const std::string& title, const std::string& text)>;
// Logs `text` and shows `notify`(title, text) the first time any announcement is made in this process.
void announce_browser_mode(const std::string& text, const Notify& notify);
inline void announce_missing_runtime(const Notify& notify) { announce_browser_mode(kMissingRuntimeText, notify); }

}  // namespace vexlo::fw::webview
