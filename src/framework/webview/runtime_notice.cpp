#include <atomic>

#include "core/log.hpp"
#include "framework/webview/view_host.hpp"

namespace vexlo::fw::webview {

void announce_missing_runtime(const std::function<void(const std::string&, const std::string&)>& notify) {
  static std::atomic<bool> announced{false};
  if (announced.exchange(true)) return;
  write_log(LogLevel::Warn, kMissingRuntimeText);
  if (notify) notify(kMissingRuntimeTitle, kMissingRuntimeText);
}

}  // namespace vexlo::fw::webview
