// A view that cannot be built is tried again as the runtime documents, or handed to the browser; a dead
// browser process rebuilds every view once, from a posted task; a dead or hung renderer reloads its page.
#include <gtest/gtest.h>

#include <deque>

#include "framework/webview/view_recovery.hpp"

namespace vexlo::fw::webview {
namespace {

TEST(ViewCreation, RetriesAsDocumentedThenFallsBack) {
  struct Case {
    CreateError error;
    int attempt;
    CreateNext next;
  };
  for (const auto& c : std::vector<Case>{
           {CreateError::Other, 1, CreateNext::Retry},
           {CreateError::Other, kMaxCreateAttempts - 1, CreateNext::Retry},
           {CreateError::Other, kMaxCreateAttempts, CreateNext::FallBack},
           {CreateError::InvalidState, 1, CreateNext::FallBack},  // the profile is held with other options
           {CreateError::Aborted, 1, CreateNext::Abandon},        // the window is gone
       }) {
    EXPECT_EQ(after_create_failure(c.error, c.attempt), c.next) << static_cast<int>(c.error) << " #" << c.attempt;
  }
}

struct Recorder {
  std::deque<std::function<void()>> posted;
  std::vector<std::string> done;
  ViewRecovery recovery{{
      .post = [this](std::function<void()> fn) { posted.push_back(std::move(fn)); },
      .recreate_all = [this] { done.push_back("recreate"); },
      .reload = [this](const std::string& label) { done.push_back("reload " + label); },
  }};
  void run_posted() {
    while (!posted.empty()) {
      auto fn = std::move(posted.front());
      posted.pop_front();
      fn();
    }
  }
};

TEST(ViewRecovery, BrowserExitRebuildsEveryViewOnceFromAPostedTask) {
  Recorder r;
  testing::internal::CaptureStderr();
  for (auto label : {"main", "notes", "preview"}) r.recovery.process_failed(label, kBrowserProcessExited, -1073741819);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.done.empty()) << "nothing is rebuilt inside the runtime's handler";
  r.run_posted();
  EXPECT_EQ(r.done, std::vector<std::string>{"recreate"});
  EXPECT_NE(log.find("窗口 main 的 WebView2 进程失败 (browser exited, exit code -1073741819)"), std::string::npos) << log;

  // A later exit of the new browser rebuilds again.
  r.recovery.process_failed("main", kBrowserProcessExited, std::nullopt);
  r.run_posted();
  EXPECT_EQ(r.done, (std::vector<std::string>{"recreate", "recreate"}));
}

TEST(ViewRecovery, RendererExitOrHangReloadsThatPageAndOtherProcessesAreOnlyLogged) {
  Recorder r;
  testing::internal::CaptureStderr();
  r.recovery.process_failed("notes", kRenderProcessExited, 1);
  r.recovery.process_failed("main", kRenderProcessUnresponsive, std::nullopt);
  r.recovery.process_failed("main", kGpuProcessExited, 3);
  r.recovery.process_failed("main", kFrameRenderProcessExited, 4);
  const std::string log = testing::internal::GetCapturedStderr();
  r.run_posted();
  EXPECT_EQ(r.done, (std::vector<std::string>{"reload notes", "reload main"}));
  for (auto line : {"(renderer exited, exit code 1)", "(renderer unresponsive, exit code unknown)",
                    "(gpu exited, exit code 3)", "(frame renderer exited, exit code 4)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
}

}  // namespace
}  // namespace vexlo::fw::webview
