#include <atomic>

#include "core/log.hpp"
#include "framework/webview/view_host.hpp"

namespace vexlo::fw::webview {

void announce_browser_mode(const std::string& text, const Notify& notify) {
  static std::atomic<bool> announced{false};
  if (announced.exchange(true)) return;
  write_log(LogLevel::Warn, text);
  if (notify) notify(kMissingRuntimeTitle, text);
}

}  // namespace vexlo::fw::webview
