#pragma once
// Windows whose page no web view can show (no runtime, or the view could not be built) are served to the
// user's browser instead: their native windows stay hidden, and when such a window is shown while no page
// of its label is attached (never opened, or the user closed the tab), its page's address on the loopback
// bridge is opened in the default browser. The address carries a one-time code, never the run's token.
#include <chrono>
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
  // Whether a page of this window label is attached to the program now.
  using HasPage = std::function<bool(const std::string& label)>;
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // A page just opened takes a while to attach: shows meanwhile open no second tab.
  static constexpr std::chrono::seconds kAttachWait{15};

  BrowserFallback(Open open, HasPage has_page, Now now = std::chrono::steady_clock::now)
      : open_(std::move(open)), has_page_(std::move(has_page)), now_(std::move(now)) {}

  // The bridge that serves the pages and the source of the codes its addresses carry; without a bridge
  // nothing can be opened.
  void set_bridge(std::uint16_t port, std::function<std::string()> one_time_code);
  // No web view runtime: every window is served through the browser.
  void serve_every_window() { every_window_ = true; }
  bool serves(const std::string& label) const { return every_window_ || failed_.contains(label); }

  // The window `label` (app-relative `url`) is being shown: its page opens unless one is attached.
  void shown(const std::string& label, const std::string& url);
  // The view of window `label` could not be built: its page opens now when it is visible, else when shown.
  void view_failed(const std::string& label, const std::string& url, bool visible);
  // The view of window `label` was built after all (a later rebuild): the window shows it again.
  void view_ready(const std::string& label) { failed_.erase(label); }
  // The window is gone; a new window with this label opens its page again.
  void closed(const std::string& label);

 private:
  void open_page(const std::string& label, const std::string& url);

  Open open_;
  HasPage has_page_;
  Now now_;
  std::optional<std::uint16_t> port_;
  std::function<std::string()> one_time_code_;
  bool every_window_ = false;
  std::set<std::string> failed_;
  std::map<std::string, std::chrono::steady_clock::time_point> opened_;  // label → when its page was opened
};

}  // namespace vexlo::fw::webview
