#pragma once
// Windows whose page no web view can show (no runtime, or the view could not be built) are served to the
// user's browser instead: when such a window is first shown, its page's address on the loopback bridge,
// with the run's token, is opened in the default browser.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace vexlo::fw::webview {

class BrowserFallback {
 public:
  // Opens an address in the user's default browser; false when the system refused.
  using Open = std::function<bool(const std::string& url)>;

  explicit BrowserFallback(Open open) : open_(std::move(open)) {}

  // The bridge that serves the pages; without one nothing can be opened.
  void set_bridge(std::uint16_t port, std::string token);
  // No web view runtime: every window is served through the browser.
  void serve_every_window() { every_window_ = true; }
  bool serves(const std::string& label) const { return every_window_ || failed_.contains(label); }

  // The window `label` (app-relative `url`) became visible; its page opens once per window.
  void shown(const std::string& label, const std::string& url);
  // The view of window `label` could not be built: its page opens now when it is visible, else when shown.
  void view_failed(const std::string& label, const std::string& url, bool visible);
  // The window is gone; a new window with this label opens its page again.
  void closed(const std::string& label);

 private:
  void open_page(const std::string& label, const std::string& url);

  Open open_;
  std::optional<std::uint16_t> port_;
  std::string token_;
  bool every_window_ = false;
  std::set<std::string> failed_;
  std::set<std::string> opened_;
};

}  // namespace vexlo::fw::webview
