#include "framework/webview/view_recovery.hpp"

#include <algorithm>
#include <iterator>

#include "core/log.hpp"

namespace vexlo::fw::webview {

CreateDecision after_create_failure(CreateError error, int attempt) {
  switch (error) {
    case CreateError::InvalidState:
      if (attempt == 1) return {CreateNext::Retry, kInvalidStateRetryDelay};
      return {CreateNext::FallBack};
    case CreateError::Aborted:
      return {CreateNext::Abandon};
    case CreateError::Other:
      break;
  }
  if (attempt < 1 || attempt >= kMaxCreateAttempts) return {CreateNext::FallBack};
  constexpr int kDelays = static_cast<int>(std::size(kCreateRetryDelays));
  return {CreateNext::Retry, kCreateRetryDelays[std::min(attempt, kDelays) - 1]};
}

std::string process_failure_name(int kind) {
  switch (kind) {
    case kBrowserProcessExited: return "browser exited";
    case kRenderProcessExited: return "renderer exited";
    case kRenderProcessUnresponsive: return "renderer unresponsive";
    case kFrameRenderProcessExited: return "frame renderer exited";
    case kUtilityProcessExited: return "utility exited";
    case kSandboxHelperProcessExited: return "sandbox helper exited";
    case kGpuProcessExited: return "gpu exited";
    case kPpapiPluginProcessExited: return "plugin exited";
    case kPpapiBrokerProcessExited: return "plugin broker exited";
    case kUnknownProcessExited: return "unknown process exited";
    default: return "kind " + std::to_string(kind);
  }
}

ViewRecovery::ViewRecovery(ViewRecoveryOps ops) : state_(std::make_shared<State>(State{std::move(ops)})) {}

void ViewRecovery::process_failed(const std::string& label, int kind, std::optional<int> exit_code) {
  const std::string code = exit_code ? std::to_string(*exit_code) : "unknown";
  std::string outcome;
  LogLevel level = LogLevel::Warn;
  if (kind == kBrowserProcessExited) {
    outcome = browser_exited();
    level = LogLevel::Error;
  } else if (kind == kRenderProcessExited) {
    outcome = renderer_exited(label);
    level = LogLevel::Error;
  } else if (kind == kRenderProcessUnresponsive) {
    outcome = renderer_unresponsive(label);
  }
  write_log(level, "webview: 窗口 " + label + " 的 WebView2 进程失败 (" + process_failure_name(kind) + ", exit code " +
                       code + ")" + outcome);
}

void ViewRecovery::page_message(const std::string& label) {
  // The spacing of reloads stays: only the count of reports starts over.
  if (auto it = state_->hangs.find(label); it != state_->hangs.end()) it->second.reports = 0;
}

std::function<void()> ViewRecovery::rebuild_task() const {
  return [weak = std::weak_ptr<State>(state_)] {
    auto state = weak.lock();
    if (!state) return;
    state->recreate_pending = false;
    if (!state->given_up) state->ops.recreate_all();
  };
}

void ViewRecovery::session_query() { state_->session_query = true; }

void ViewRecovery::session_ended(bool ending) {
  auto& state = *state_;
  const bool rebuild = !ending && state.exited_in_query && !state.given_up && !state.recreate_pending;
  state.session_query = false;
  state.exited_in_query = false;
  state.expected_exit_until.reset();
  if (!ending) state.expected_exit_until = state.ops.now() + kSessionExitGrace;
  if (!rebuild) return;
  write_log(LogLevel::Info, "webview: 会话继续，重建网页视图");
  state.recreate_pending = true;
  state.ops.post(rebuild_task());
}

std::string ViewRecovery::browser_exited() {
  auto& state = *state_;
  // Every view of the dead browser reports it; one rebuild serves them all.
  if (state.given_up) return "";
  if (state.session_query) {
    state.exited_in_query = true;
    return "，会话可能结束，等待其结果";
  }
  if (state.recreate_pending) return "，重建网页视图";
  const auto now = state.ops.now();
  // Ended during the log-off that was cancelled: rebuilt once, like an exit before the outcome, and not
  // counted.
  if (state.expected_exit_until && now < *state.expected_exit_until) {
    state.expected_exit_until.reset();
    state.recreate_pending = true;
    state.ops.post(rebuild_task());
    return "，会话继续，重建网页视图";
  }
  while (!state.rebuilds.empty() && now - state.rebuilds.front() >= kRebuildWindow) state.rebuilds.pop_front();
  if (state.rebuilds.size() >= std::size(kRebuildDelays)) {
    // A runtime that crashes soon after every start (a graphics driver, an injected library, a damaged
    // profile) would be restarted for ever.
    state.given_up = true;
    state.ops.post([weak = std::weak_ptr<State>(state_)] {
      if (auto state = weak.lock()) state->ops.give_up();
    });
    return "，多次重建后仍失败，改在浏览器中打开";
  }
  const auto delay = kRebuildDelays[state.rebuilds.size()];
  state.rebuilds.push_back(now);
  state.recreate_pending = true;
  state.ops.post_after(delay, rebuild_task());
  return "，重建网页视图";
}

std::string ViewRecovery::renderer_exited(const std::string& label) {
  // The page is gone: nothing is left to save or to wait for.
  state_->hangs.erase(label);
  state_->ops.post([weak = std::weak_ptr<State>(state_), label] {
    if (auto state = weak.lock()) state->ops.reload(label);
  });
  return "，重新加载页面";
}

std::string ViewRecovery::renderer_unresponsive(const std::string& label) {
  auto& state = *state_;
  auto& hang = state.hangs[label];
  const auto now = state.ops.now();
  const bool new_hang = hang.reports == 0 || now - hang.last > kUnresponsiveGap;
  hang.last = now;
  std::weak_ptr<State> weak = state_;
  if (new_hang) {
    hang.reports = 1;
    state.ops.post([weak, label] {
      if (auto state = weak.lock()) state->ops.save_draft(label);
    });
    return "，等待页面恢复";
  }
  ++hang.reports;
  if (hang.reports < kUnresponsiveReportsBeforeReload) return "，等待页面恢复";
  if (hang.reloaded && now - *hang.reloaded < kReloadSpacing) return "，刚重新加载过，继续等待";
  hang.reports = 1;  // the same hang goes on: its later reports count towards the next reload
  hang.reloaded = now;
  state.ops.post([weak, label] {
    if (auto state = weak.lock()) state->ops.reload(label);
  });
  return "，重新加载页面";
}

}  // namespace vexlo::fw::webview
