#include "framework/webview/view_recovery.hpp"

#include "core/log.hpp"

namespace vexlo::fw::webview {

CreateNext after_create_failure(CreateError error, int attempt) {
  switch (error) {
    case CreateError::InvalidState:
      return CreateNext::FallBack;
    case CreateError::Aborted:
      return CreateNext::Abandon;
    case CreateError::Other:
      break;
  }
  return attempt < kMaxCreateAttempts ? CreateNext::Retry : CreateNext::FallBack;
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
  const bool recreate = kind == kBrowserProcessExited;
  const bool reload = kind == kRenderProcessExited || kind == kRenderProcessUnresponsive;
  write_log(recreate || reload ? LogLevel::Error : LogLevel::Warn,
            "webview: 窗口 " + label + " 的 WebView2 进程失败 (" + process_failure_name(kind) + ", exit code " + code +
                ")" + (recreate ? "，重建网页视图" : reload ? "，重新加载页面" : ""));
  std::weak_ptr<State> weak = state_;
  if (recreate) {
    // Every view of the dead browser reports it; one rebuild serves them all.
    if (state_->recreate_pending) return;
    state_->recreate_pending = true;
    state_->ops.post([weak] {
      auto state = weak.lock();
      if (!state) return;
      state->recreate_pending = false;
      state->ops.recreate_all();
    });
  } else if (reload) {
    state_->ops.post([weak, label] {
      if (auto state = weak.lock()) state->ops.reload(label);
    });
  }
}

}  // namespace vexlo::fw::webview
