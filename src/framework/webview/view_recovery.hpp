#pragma once
// What the web view host does when a view cannot be built or its web view processes die. The COM glue
// hands the runtime's reports over as plain values; the decisions live here, where they are testable
// without a web view runtime.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vexlo::fw::webview {

// How building a view failed, as the runtime documents its results.
enum class CreateError {
  InvalidState,  // the profile is in use with other options (maybe by an instance still ending)
  Aborted,       // the window went away before the view was ready: nothing to show any more
  Other,         // anything else: the runtime asks for a new attempt with a new environment
};
enum class CreateNext { Retry, FallBack, Abandon };
struct CreateDecision {
  CreateNext next;
  std::chrono::milliseconds delay{0};  // Retry: how long to wait before the next attempt
};

// Attempts at building one view before it is served through the browser instead, and the waits between
// them: a runtime that is still starting or updating gets a few seconds, not a few milliseconds.
inline constexpr int kMaxCreateAttempts = 4;
inline constexpr std::chrono::milliseconds kCreateRetryDelays[] = {std::chrono::milliseconds(200),
                                                                   std::chrono::milliseconds(1000),
                                                                   std::chrono::milliseconds(3000)};
// A profile held with other options is tried once more after this wait: the holder may be ending.
inline constexpr std::chrono::milliseconds kInvalidStateRetryDelay{1000};

// What follows the failed attempt number `attempt` (1-based).
CreateDecision after_create_failure(CreateError error, int attempt);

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

using Clock = std::chrono::steady_clock;

// A hung page is reloaded only once the runtime's report (repeated every few seconds while the page does
// not answer) came this many times with no longer gap than kUnresponsiveGap and no message from the page
// in between: a busy system makes single reports; and a window's page is reloaded at most once per
// kReloadSpacing.
inline constexpr int kUnresponsiveReportsBeforeReload = 3;
inline constexpr std::chrono::seconds kUnresponsiveGap{20};
inline constexpr std::chrono::seconds kReloadSpacing{60};
// A browser process that keeps dying is restarted at most this many times within kRebuildWindow, each
// after a longer wait; then the pages go to the user's browser.
inline constexpr std::chrono::seconds kRebuildDelays[] = {std::chrono::seconds(0), std::chrono::seconds(5),
                                                          std::chrono::seconds(30)};
inline constexpr std::chrono::minutes kRebuildWindow{10};
// The runtime may report an exit it began while the session was asked to end a moment after the outcome
// (END(FALSE)): one that comes this soon after a session that goes on is still expected.
inline constexpr std::chrono::seconds kSessionExitGrace{5};

struct ViewRecoveryOps {
  std::function<void(std::function<void()>)> post;  // runs later on the UI thread, in order
  std::function<void(std::chrono::milliseconds, std::function<void()>)> post_after;  // the same, after a wait
  std::function<Clock::time_point()> now;
  std::function<void()> recreate_all;  // every view anew, with a new environment
  std::function<void(const std::string& label)> reload;
  // Asks the page to save its note's draft now, which a page only busy for a moment still does.
  std::function<void(const std::string& label)> save_draft;
  // The views are given up: every window is served through the browser from now on.
  std::function<void()> give_up;
};

// Answers the runtime's process-failure reports of every view (UI thread only). A browser process that
// exits takes every view with it and each one reports it: the views are rebuilt once, from a posted
// task (never inside the runtime's handler), within the bounds above. A page's renderer that exits is
// reloaded; one that hangs is asked to save its draft and reloaded only when the hang lasts. The runtime
// restarts its other helper processes itself: those are only logged.
class ViewRecovery {
 public:
  explicit ViewRecovery(ViewRecoveryOps ops);
  void process_failed(const std::string& label, int kind, std::optional<int> exit_code);
  // The page of a window sent a message: it is alive, whatever hang was reported before.
  void page_message(const std::string& label);
  // The session may be ending (WM_QUERYENDSESSION): the runtime may end its own processes now, so a
  // browser exit from here to the outcome is expected, not counted against the rebuilds and not rebuilt
  // at once.
  void session_query();
  // The outcome (WM_ENDSESSION): a session that goes on gets back the views its browser took with it,
  // rebuilt once; a browser exit reported within kSessionExitGrace after it is expected as well.
  void session_ended(bool ending);

 private:
  struct Hang {
    int reports = 0;
    Clock::time_point last{};
    std::optional<Clock::time_point> reloaded;
  };
  struct State {
    ViewRecoveryOps ops;
    bool recreate_pending = false;
    bool given_up = false;
    bool session_query = false;        // between WM_QUERYENDSESSION and WM_ENDSESSION
    bool exited_in_query = false;      // the browser exited meanwhile
    std::optional<Clock::time_point> expected_exit_until;  // after a session that goes on

    std::deque<Clock::time_point> rebuilds;  // within the last kRebuildWindow
    std::map<std::string, Hang> hangs;
  };
  // Rebuilds every view when it runs (posted once recreate_pending is set), unless given up meanwhile.
  std::function<void()> rebuild_task() const;
  // What a report leads to; the log line says it.
  std::string browser_exited();
  std::string renderer_exited(const std::string& label);
  std::string renderer_unresponsive(const std::string& label);

  // Posted tasks hold it weakly: once the host is gone they do nothing.
  std::shared_ptr<State> state_;
};

}  // namespace vexlo::fw::webview
