#include "framework/webview/browser_fallback.hpp"

#include "core/log.hpp"
#include "framework/webview/web_resources.hpp"

namespace vexlo::fw::webview {

void BrowserFallback::set_bridge(std::uint16_t port, std::function<std::string()> one_time_code) {
  port_ = port;
  one_time_code_ = std::move(one_time_code);
}

void BrowserFallback::shown(const std::string& label, const std::string& url) {
  if (!serves(label) || (has_page_ && has_page_(label))) return;
  if (auto it = opened_.find(label); it != opened_.end() && now_() - it->second < kAttachWait) return;
  open_page(label, url);
}

void BrowserFallback::view_failed(const std::string& label, const std::string& url, bool visible) {
  failed_.insert(label);
  if (visible) shown(label, url);
}

void BrowserFallback::closed(const std::string& label) {
  opened_.erase(label);
  failed_.erase(label);
}

void BrowserFallback::open_page(const std::string& label, const std::string& url) {
  opened_[label] = now_();
  if (!port_ || !one_time_code_) {
    write_log(LogLevel::Error, "webview: 窗口 " + label + " 无法在浏览器中打开：本地桥接服务未运行");
    return;
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(*port_);
  // The code opens the page once; the log gets the address without it all the same.
  const std::string shown_address = page_url_at(origin, url, label, {});
  if (open_(page_url_at(origin, url, label, "code=" + one_time_code_()))) {
    write_log(LogLevel::Info, "webview: 窗口 " + label + " 已在浏览器中打开 " + shown_address);
  } else {
    write_log(LogLevel::Error, "webview: 窗口 " + label + " 无法在浏览器中打开 " + shown_address);
  }
}

}  // namespace vexlo::fw::webview
