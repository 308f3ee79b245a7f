// The windows' pages on Windows: a WebView2 view per window where the runtime exists; windows whose view
// cannot be had (no runtime, always under Wine, or a build that failed) are served through the loopback
// bridge and their pages opened in the user's browser.
#include <objbase.h>

#include "framework/app_inner.hpp"
#include "framework/bridge/assets.hpp"
#include "framework/desktop.hpp"
#include "framework/win32/host_window.hpp"
#include "framework/win32/webview2.hpp"
#include "framework/win32/window_messages.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "util/path_text.hpp"

namespace vexlo::fw::detail {
namespace {

// The web views' profile: per user and local, beside the data folder ("<LOCALAPPDATA>\Vexlo\WebView2").
std::filesystem::path web_view_profile() {
  auto root = platform::get_env("LOCALAPPDATA");
  if (!root) root = platform::get_env("TEMP");
  return (root ? path_from_utf8(*root) : std::filesystem::path(".")) / "Vexlo" / "WebView2";
}

const std::pair<const HWND, WindowConfig>* window_by_label(HostWindow& host, const std::string& label) {
  for (auto& entry : host.view_windows)
    if (entry.second.label == label) return &entry;
  return nullptr;
}

// Runs `fn` from the UI thread's queue: never inside a window message another thread sent or inside a
// web view callback, where the shell and the web view cannot make their calls.
void later_on_ui(const std::weak_ptr<AppInner>& weak, std::function<void(HostWindow&)> fn) {
  auto app = weak.lock();
  if (!app) return;
  app->post([weak, fn = std::move(fn)] {
    if (auto app = weak.lock()) fn(host_window(*app));
  });
}

void to_browser(const std::weak_ptr<AppInner>& weak, std::function<void(webview::BrowserFallback&)> fn) {
  later_on_ui(weak, [fn = std::move(fn)](HostWindow& host) {
    if (host.browser) fn(*host.browser);
  });
}

bool page_attached(AppInner& app, const std::string& label) {
  std::lock_guard lock(app.pages_mutex);
  for (auto& page : app.pages)
    if (page->label() == label) return true;
  return false;
}

// A window served through the browser is kept hidden: its page is in a tab, and the native window would
// only be an empty box (a top-most one, for the panel) beside it.
void hide_for_browser(HostWindow& host, HWND hwnd, const WindowConfig& config) {
  if (!IsWindowVisible(hwnd)) return;
  ShowWindow(hwnd, SW_HIDE);
  if (host.browser) host.browser->shown(config.label, config.url);
}

bool open_in_browser(const std::string& url) {
  // The shell may hand the address to extensions that need COM on this thread.
  static thread_local const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  (void)com;
  return platform::shell_execute("open", url, "");
}

webview::ViewHost* web_views(AppInner& app, HostWindow& host) {
  if (host.views_tried) return host.views.get();
  host.views_tried = true;
  std::weak_ptr<AppInner> weak = app.weak_from_this();
  host.browser = std::make_unique<webview::BrowserFallback>(open_in_browser, [weak](const std::string& label) {
    auto app = weak.lock();
    return app && page_attached(*app, label);
  });
  if (app.bridge) {
    host.browser->set_bridge(app.bridge->port(), [weak] {
      auto app = weak.lock();
      return app && app->bridge ? app->bridge->one_time_code() : std::string();
    });
  }

  webview::ViewHostConfig config;
  config.host = &app;
  config.assets = ui_assets();
  config.content_security_policy = app.config.content_security_policy;
  config.user_data_folder = app.config.web_view_profile.empty() ? web_view_profile() : app.config.web_view_profile;
  config.run_on_ui = [weak](std::function<void()> fn) {
    if (auto a = weak.lock()) a->post(std::move(fn));
  };
  config.view_failed = [weak](const std::string& label) {
    later_on_ui(weak, [label](HostWindow& host) {
      auto window = window_by_label(host, label);
      if (!window || !host.browser) return;
      host.browser->view_failed(label, window->second.url, /*visible=*/false);
      hide_for_browser(host, window->first, window->second);
    });
  };
  config.view_ready = [weak](const std::string& label, bool ready) {
    later_on_ui(weak, [label, ready](HostWindow& host) {
      if (ready) host.ready_views.insert(label);
      else host.ready_views.erase(label);
      if (ready && host.browser) host.browser->view_ready(label);
      if (auto window = window_by_label(host, label); window && window->second.transparent) {
        set_see_through(window->first, ready);
        InvalidateRect(window->first, nullptr, TRUE);
      }
    });
  };
  // An unused request id: the page saves as before a close, and its answer concerns no request.
  config.save_draft = [weak](const std::string& label) {
    if (auto a = weak.lock())
      a->deliver_text(label, "flush-notes-before-close", std::make_shared<const std::string>("0"));
  };
  // Said once the loop runs, when the tray that shows it exists.
  auto notify = [weak](const std::string& title, const std::string& text) {
    if (auto a = weak.lock()) a->post([a, title, text] { (void)a->notifications.show(title, text); });
  };
  config.views_given_up = [weak, notify] {
    webview::announce_browser_mode(webview::kViewsCrashingText, notify);
    later_on_ui(weak, [](HostWindow& host) {
      if (!host.browser) return;
      host.browser->serve_every_window();
      for (auto& [hwnd, window] : host.view_windows) hide_for_browser(host, hwnd, window);
    });
  };
  host.views = win32::make_webview2_host(std::move(config), notify);
  if (!host.views) host.browser->serve_every_window();
  return host.views.get();
}

}  // namespace

void window_built(AppInner& app, const std::string& label, platform::Hwnd handle, const WindowConfig& config) {
  if (!app.desktop) return;
  auto& host = host_window(app);
  const HWND hwnd = reinterpret_cast<HWND>(handle);
  host.view_windows[hwnd] = config;
  host.view_windows[hwnd].label = label;
  auto* views = web_views(app, host);
  // See-through only once its view paints it (view_ready): until then it would catch clicks unseen.
  apply_window_options(hwnd, config);
  if (views) views->create(label, handle, config.url, config.background_color);
  if (host.browser && host.browser->serves(label)) hide_for_browser(host, hwnd, config);
}

void window_closing(AppInner& app, const std::string& label) {
  if (!app.desktop) return;
  auto& host = host_window(app);
  call_on_ui(host, [&] {
    if (host.views) host.views->destroy(label);
    if (auto window = window_by_label(host, label)) host.view_windows.erase(window->first);
    host.ready_views.erase(label);
  });
  to_browser(app.weak_from_this(), [label](webview::BrowserFallback& b) { b.closed(label); });
}

bool shown_windows_regain_caption() { return false; }

std::optional<LRESULT> window_message(HostWindow& host, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto it = host.view_windows.find(hwnd);
  if (it == host.view_windows.end()) return std::nullopt;  // not yet built, or closing
  const WindowConfig& config = it->second;
  const bool ready = host.views && host.ready_views.contains(config.label);
  ViewWindow window{config.label, config.min_size, config.transparent && ready, !config.decorations, config.resizable,
                    host.views.get(), {}, {}, host.browser && host.browser->serves(config.label), ready,
                    config.shadow, config.background_color};
  window.later = [weak = host.app](std::function<void(webview::ViewHost&)> call) {
    later_on_ui(weak, [call = std::move(call)](HostWindow& host) {
      if (host.views) call(*host.views);
    });
  };
  window.shown = [weak = host.app, label = config.label, url = config.url] {
    to_browser(weak, [label, url](webview::BrowserFallback& b) { b.shown(label, url); });
  };
  return handle_view_window_message(window, hwnd, message, wparam, lparam);
}

}  // namespace vexlo::fw::detail
