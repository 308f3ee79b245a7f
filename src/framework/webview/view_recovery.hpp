#pragma once
// What the web view host does when a view cannot be built or its web view processes die. The COM glue
// hands the runtime's reports over as plain values; the decisions live here, where they are testable
// without a web view runtime.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vexlo::fw::webview {

// How building a view failed, as the runtime documents its results.
enum class CreateError {
  InvalidState,  // the profile is in use with other options: trying again cannot help
  Aborted,       // the window went away before the view was ready: nothing to show any more
  Other,         // anything else: the runtime asks for a new attempt with a new environment
};
enum class CreateNext { Retry, FallBack, Abandon };

// Attempts at building one view before it is served through the browser instead.
inline constexpr int kMaxCreateAttempts = 3;

// What follows the failed attempt number `attempt` (1-based).
CreateNext after_create_failure(CreateError error, int attempt);

// The kinds of process failure the runtime reports (COREWEBVIEW2_PROCESS_FAILED_KIND, same values).
inline constexpr int kBrowserProcessExited = 0;
inline constexpr int kRenderProcessExited = 1;
inline constexpr int kRenderProcessUnresponsive = 2;
inline constexpr int kFrameRenderProcessExited = 3;
inline constexpr int kUtilityProcessExited = 4;
inline constexpr int kSandboxHelperProcessExited = 5;
inline constexpr int kGpuProcessExited = 6;
inline constexpr int kPpapiPluginProcessExited = 7;
inline constexpr int kPpapiBrokerProcessExited = 8;
inline constexpr int kUnknownProcessExited = 9;

// A short English name of a failure kind for the log.
std::string process_failure_name(int kind);

struct ViewRecoveryOps {
  std::function<void(std::function<void()>)> post;  // runs later on the UI thread, in order
  std::function<void()> recreate_all;                  // every view anew, with a new environment
  std::function<void(const std::string& label)> reload;
};

// Answers the runtime's process-failure reports of every view (UI thread only). A browser process that
// exits takes every view with it and each one reports it: the views are rebuilt once, from a posted
// task (never inside the runtime's handler). A page's renderer that exits or hangs is reloaded. The
// runtime restarts its other helper processes itself: those are only logged.
class ViewRecovery {
 public:
  explicit ViewRecovery(ViewRecoveryOps ops);
  void process_failed(const std::string& label, int kind, std::optional<int> exit_code);

 private:
  struct State {
    ViewRecoveryOps ops;
    bool recreate_pending = false;
  };
  // Posted tasks hold it weakly: once the host is gone they do nothing.
  std::shared_ptr<State> state_;
};

}  // namespace vexlo::fw::webview
