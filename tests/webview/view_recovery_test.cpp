// A view that cannot be built is tried again after growing waits as the runtime documents, or handed to the
// browser; a dead browser process rebuilds every view once, from a posted task, a bounded number of times;
// a dead renderer reloads its page, a hung one only when the hang lasts, at most once a minute.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "framework/webview/view_recovery.hpp"

namespace vexlo::fw::webview {
namespace {

using namespace std::chrono_literals;

TEST(ViewCreation, RetriesAfterGrowingWaitsThenFallsBack) {
  struct Case {
    CreateError error;
    int attempt;
    CreateNext next;
    std::chrono::milliseconds delay;
  };
  for (const auto& c : std::vector<Case>{
           {CreateError::Other, 1, CreateNext::Retry, 200ms},
           {CreateError::Other, 2, CreateNext::Retry, 1000ms},
           {CreateError::Other, 3, CreateNext::Retry, 3000ms},
           {CreateError::Other, 4, CreateNext::FallBack, 0ms},
           {CreateError::InvalidState, 1, CreateNext::Retry, 1000ms},  // the profile's holder may be ending
           {CreateError::InvalidState, 2, CreateNext::FallBack, 0ms},
           {CreateError::Aborted, 1, CreateNext::Abandon, 0ms},  // the window is gone
       }) {
    auto decision = after_create_failure(c.error, c.attempt);
    EXPECT_EQ(decision.next, c.next) << static_cast<int>(c.error) << " #" << c.attempt;
    EXPECT_EQ(decision.delay, c.delay) << static_cast<int>(c.error) << " #" << c.attempt;
  }
}

struct Recorder {
  Clock::time_point now{};
  std::deque<std::pair<Clock::time_point, std::function<void()>>> posted;  // when due, what
  std::vector<std::string> done;
  ViewRecovery recovery{{
      .post = [this](std::function<void()> fn) { posted.emplace_back(now, std::move(fn)); },
      .post_after = [this](std::chrono::milliseconds wait,
                           std::function<void()> fn) { posted.emplace_back(now + wait, std::move(fn)); },
      .now = [this] { return now; },
      .recreate_all = [this] { done.push_back("recreate"); },
      .reload = [this](const std::string& label) { done.push_back("reload " + label); },
      .save_draft = [this](const std::string& label) { done.push_back("save " + label); },
      .give_up = [this] { done.push_back("give up"); },
  }};
  // Moves the clock on and runs what fell due.
  void pass(std::chrono::milliseconds time) {
    now += time;
    for (auto it = posted.begin(); it != posted.end();) {
      if (it->first > now) {
        ++it;
        continue;
      }
      auto fn = std::move(it->second);
      it = posted.erase(it);
      fn();
      it = posted.begin();
    }
  }
  std::vector<std::string> take() { return std::exchange(done, {}); }
};

using Done = std::vector<std::string>;

TEST(ViewRecovery, BrowserExitsRebuildEveryViewOnceAfterGrowingWaitsThenGiveUp) {
  Recorder r;
  testing::internal::CaptureStderr();
  for (auto label : {"main", "notes", "preview"}) r.recovery.process_failed(label, kBrowserProcessExited, -1073741819);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.done.empty()) << "nothing is rebuilt inside the runtime's handler";
  r.pass(0ms);
  EXPECT_EQ(r.take(), Done{"recreate"});
  EXPECT_NE(log.find("窗口 main 的 WebView2 进程失败 (browser exited, exit code -1073741819)"), std::string::npos) << log;

  // Four exits in a row: the second and third rebuild wait longer, the fourth gives the views up.
  r.recovery.process_failed("main", kBrowserProcessExited, std::nullopt);
  r.pass(1s);
  EXPECT_EQ(r.take(), Done{}) << "the second rebuild waits";
  r.pass(10s);
  EXPECT_EQ(r.take(), Done{"recreate"});
  r.recovery.process_failed("main", kBrowserProcessExited, std::nullopt);
  r.pass(40s);
  EXPECT_EQ(r.take(), Done{"recreate"});
  testing::internal::CaptureStderr();
  r.recovery.process_failed("main", kBrowserProcessExited, std::nullopt);
  r.recovery.process_failed("notes", kBrowserProcessExited, std::nullopt);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("改在浏览器中打开"), std::string::npos);
  r.pass(10min);
  EXPECT_EQ(r.take(), Done{"give up"});
  r.recovery.process_failed("main", kBrowserProcessExited, std::nullopt);
  r.pass(10min);
  EXPECT_EQ(r.take(), Done{}) << "given up for good";

  // Crashes spread over more than ten minutes keep being rebuilt.
  Recorder spread;
  for (int i = 0; i < 5; ++i) {
    spread.recovery.process_failed("main", kBrowserProcessExited, std::nullopt);
    spread.pass(4min);
  }
  EXPECT_EQ(spread.take(), Done(5, "recreate"));
}

TEST(ViewRecovery, AHungPageIsAskedToSaveAndReloadedOnlyWhenTheHangLasts) {
  struct Case {
    const char* what;
    std::vector<int> report_at_s;   // seconds of the runtime's reports
    std::vector<int> message_at_s;  // seconds at which the page sends a message
    Done done;
  } cases[] = {
      {"one report (a busy moment)", {0}, {}, {"save notes"}},
      {"two reports", {0, 5}, {}, {"save notes"}},
      {"reports for 15 s", {0, 5, 10, 15}, {}, {"save notes", "reload notes"}},
      {"reports for 40 s", {0, 5, 10, 15, 20, 25, 30, 35, 40}, {}, {"save notes", "reload notes"}},
      {"another hang a minute after the reload", {0, 5, 10, 70, 75, 80}, {},
       {"save notes", "reload notes", "save notes", "reload notes"}},
      {"single reports far apart", {0, 30, 60, 90}, {}, {"save notes", "save notes", "save notes", "save notes"}},
      {"report, page message, report, page message, report", {0, 5, 10}, {2, 7},
       {"save notes", "save notes", "save notes"}},
      {"a message before the hang counts for nothing", {5, 10, 15}, {2}, {"save notes", "reload notes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    std::vector<std::pair<int, bool>> events;  // second, a report (else a page message)
    for (int s : c.report_at_s) events.emplace_back(s, true);
    for (int s : c.message_at_s) events.emplace_back(s, false);
    std::sort(events.begin(), events.end());
    int at = 0;
    testing::internal::CaptureStderr();
    for (auto [s, report] : events) {
      r.pass(std::chrono::seconds(s - at));
      at = s;
      if (report) r.recovery.process_failed("notes", kRenderProcessUnresponsive, std::nullopt);
      else r.recovery.page_message("notes");
    }
    r.pass(0ms);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.take(), c.done);
  }
}

// The runtime may end its own processes when the session is asked whether it may end: a browser exit
// between the question and its outcome, or reported within a few seconds after a cancel, is no crash. A
// log-off cancelled gets the views back, rebuilt once; one that goes ahead rebuilds nothing. Neither
// counts against the rebuilds a crashing runtime is allowed; an exit long after the cancel does.
TEST(ViewRecovery, ABrowserExitWhileTheSessionMayEndIsNotCountedAndRebuiltOnceIfItGoesOn) {
  struct Case {
    const char* what;
    int cancelled_log_offs;  // each with a browser exit between the question and END(FALSE)
    bool exit_then_end;      // then a question, a browser exit and END(TRUE)
    std::optional<std::chrono::milliseconds> exit_after_cancel;  // a cancel, then the exit reported this late
    Done done;
    int counted = 0;  // rebuilds counted against the runtime's budget
  } cases[] = {
      {"a cancel without an exit", 0, false, std::nullopt, {}},
      {"exit between a query and END(FALSE)", 1, false, std::nullopt, {"recreate"}},
      {"two cancels and two exits", 2, false, std::nullopt, {"recreate", "recreate"}},
      {"exit between a query and END(TRUE)", 0, true, std::nullopt, {}},
      {"exit reported 2 s after END(FALSE)", 0, false, 2s, {"recreate"}},
      {"exit reported a minute after END(FALSE)", 0, false, 1min, {"recreate"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    testing::internal::CaptureStderr();
    if (c.cancelled_log_offs == 0 && !c.exit_then_end) {
      r.recovery.session_query();
      r.pass(1s);
      r.recovery.session_ended(false);
    }
    if (c.exit_after_cancel) {
      r.pass(*c.exit_after_cancel);
      for (auto label : {"main", "notes"}) r.recovery.process_failed(label, kBrowserProcessExited, 0);
      r.pass(1min);
    }
    for (int i = 0; i < c.cancelled_log_offs; ++i) {
      r.recovery.session_query();
      for (auto label : {"main", "notes"}) r.recovery.process_failed(label, kBrowserProcessExited, 0);
      r.pass(30s);
      EXPECT_EQ(r.done, Done(i, "recreate")) << "nothing rebuilt before the outcome";
      r.recovery.session_ended(false);
      r.pass(0ms);
    }
    if (c.exit_then_end) {
      r.recovery.session_query();
      r.recovery.process_failed("main", kBrowserProcessExited, 0);
      r.recovery.session_ended(true);
      r.pass(1min);
    }
    EXPECT_EQ(r.take(), c.done);

    // The runtime's budget is whole but for what counted: three crashes are rebuilt, the next gives up
    // (once a cancel's few seconds of expected exits are over).
    r.pass(kSessionExitGrace);
    for (int i = c.counted; i < 3; ++i) {
      r.recovery.process_failed("main", kBrowserProcessExited, std::nullopt);
      r.pass(1min);
    }
    EXPECT_EQ(r.take(), Done(3 - c.counted, "recreate"));
    r.recovery.process_failed("main", kBrowserProcessExited, std::nullopt);
    r.pass(1min);
    EXPECT_EQ(r.take(), Done{"give up"});
    (void)testing::internal::GetCapturedStderr();
  }
}

TEST(ViewRecovery, ARendererExitReloadsAtOnceAndOtherProcessesAreOnlyLogged) {
  Recorder r;
  testing::internal::CaptureStderr();
  r.recovery.process_failed("notes", kRenderProcessExited, 1);
  r.recovery.process_failed("main", kGpuProcessExited, 3);
  r.recovery.process_failed("main", kFrameRenderProcessExited, 4);
  r.recovery.process_failed("main", kRenderProcessUnresponsive, std::nullopt);
  const std::string log = testing::internal::GetCapturedStderr();
  r.pass(0ms);
  EXPECT_EQ(r.take(), (Done{"reload notes", "save main"}));
  for (auto line : {"(renderer exited, exit code 1)", "(renderer unresponsive, exit code unknown)",
                    "(gpu exited, exit code 3)", "(frame renderer exited, exit code 4)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
}

}  // namespace
}  // namespace vexlo::fw::webview
