// The windows' pages on Windows: a WebView2 view per window where the runtime exists, else the loopback
// bridge serves them (always under Wine), as on the simulated desktop.
#include "framework/app_inner.hpp"
#include "framework/bridge/assets.hpp"
#include "framework/desktop.hpp"
#include "framework/win32/host_window.hpp"
#include "framework/win32/webview2.hpp"
#include "platform/env.hpp"
#include "util/path_text.hpp"

namespace vexlo::fw::detail {
namespace {

// The web views' profile: per user and local, beside the data folder ("<LOCALAPPDATA>\Vexlo\WebView2").
std::filesystem::path web_view_profile() {
  auto root = platform::get_env("LOCALAPPDATA");
  if (!root) root = platform::get_env("TEMP");
  return (root ? path_from_utf8(*root) : std::filesystem::path(".")) / "Vexlo" / "WebView2";
}

webview::ViewHost* web_views(AppInner& app, HostWindow& host) {
  if (host.views_tried) return host.views.get();
  host.views_tried = true;
  std::weak_ptr<AppInner> weak = app.weak_from_this();
  webview::ViewHostConfig config;
  config.host = &app;
  config.assets = ui_assets();
  config.content_security_policy = app.config.content_security_policy;
  config.user_data_folder = app.config.web_view_profile.empty() ? web_view_profile() : app.config.web_view_profile;
  config.run_on_ui = [weak](std::function<void()> fn) {
    if (auto a = weak.lock()) a->post(std::move(fn));
  };
  // Said once the loop runs, when the tray that shows it exists.
  auto notify = [weak](const std::string& title, const std::string& text) {
    if (auto a = weak.lock()) a->post([a, title, text] { (void)a->notifications.show(title, text); });
  };
  host.views = win32::make_webview2_host(std::move(config), notify);
  return host.views.get();
}

}  // namespace

void window_built(AppInner& app, const std::string& label, platform::Hwnd hwnd, const WindowConfig& config) {
  if (!app.desktop) return;
  auto& host = host_window(app);
  if (auto* views = web_views(app, host)) views->create(label, hwnd, config.url, config.background_color);
}

void window_closing(AppInner& app, const std::string& label) {
  if (!app.desktop) return;
  auto& host = host_window(app);
  call_on_ui(host, [&] {
    if (host.views) host.views->destroy(label);
  });
}

void watch_web_view_sizes(const std::shared_ptr<AppInner>& app) {
  std::weak_ptr<AppInner> weak = app;
  platform::add_geometry_listener([weak](platform::Hwnd hwnd, const platform::Rect& before, const platform::Rect& after) {
    if (after.width() == before.width() && after.height() == before.height()) return;
    auto a = weak.lock();
    if (!a || !a->desktop) return;
    auto window = a->window_by_hwnd(hwnd);
    if (!window) return;
    a->post([a, label = window->label] {
      auto& host = host_window(*a);
      if (host.views) host.views->resize(label);
    });
  });
}

}  // namespace vexlo::fw::detail
