// Windows without a usable web view are served to the user's browser: a window being shown opens its page,
// with a one-time code and never the run's token, unless a page of its label is attached (a tab the user
// closed opens again on the next show); the log names the address without the code.
#include <gtest/gtest.h>

#include "framework/webview/browser_fallback.hpp"

namespace vexlo::fw::webview {
namespace {

using namespace std::chrono_literals;

struct Opened {
  std::vector<std::string> urls;
  bool refuse = false;
  std::set<std::string> attached;  // labels with a page
  std::chrono::steady_clock::time_point now{};
  int codes = 0;
  BrowserFallback fallback{[this](const std::string& url) {
                             urls.push_back(url);
                             return !refuse;
                           },
                           [this](const std::string& label) { return attached.contains(label); },
                           [this] { return now; }};
  Opened() {
    fallback.set_bridge(41234, [this] { return "code" + std::to_string(++codes); });
  }
};

TEST(BrowserFallback, WithoutRuntimeAShownWindowOpensItsPageWithAOneTimeCodeUnlessOneIsAttached) {
  Opened o;
  o.fallback.serve_every_window();
  testing::internal::CaptureStderr();
  o.fallback.shown("main", "index.html");
  o.fallback.shown("main", "index.html");  // shown again while the new tab comes up
  o.fallback.shown("passwords", "index.html?window=passwords#/passwords-window");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(o.urls, (std::vector<std::string>{
                        "http://127.0.0.1:41234/index.html?label=main&code=code1",
                        "http://127.0.0.1:41234/index.html?window=passwords&label=passwords&code=code2"
                        "#/passwords-window"}));
  EXPECT_NE(log.find("http://127.0.0.1:41234/index.html?label=main"), std::string::npos) << log;
  EXPECT_EQ(log.find("code1"), std::string::npos) << "the code stays out of the log: " << log;

  struct Case {
    const char* what;
    bool attached;
    std::chrono::seconds later;
    bool opens;
  } cases[] = {
      {"the tab is open: shown again", true, 20s, false},
      {"the user closed the tab: shown again", false, 20s, true},
      {"shown again while that new tab comes up", false, 1s, false},
      {"its page never attached", false, 20s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = o.urls.size();
    if (c.attached) o.attached.insert("main");
    else o.attached.erase("main");
    o.now += c.later;
    o.fallback.shown("main", "index.html");
    EXPECT_EQ(o.urls.size(), before + (c.opens ? 1 : 0));
  }
  EXPECT_EQ(o.urls.back(), "http://127.0.0.1:41234/index.html?label=main&code=code4") << "a new code each time";
}

TEST(BrowserFallback, OnlyWindowsWhoseViewFailedGoToTheBrowserWhenTheRuntimeExists) {
  Opened o;
  o.fallback.shown("main", "index.html");
  EXPECT_TRUE(o.urls.empty()) << "a window with a working view stays in its view";

  o.fallback.view_failed("notes", "index.html#/notes-window", /*visible=*/true);
  ASSERT_EQ(o.urls.size(), 1u) << "a visible window opens at once";
  EXPECT_EQ(o.urls[0], "http://127.0.0.1:41234/index.html?label=notes&code=code1#/notes-window");

  o.fallback.view_failed("preview", "index.html#/text-viewer", /*visible=*/false);
  EXPECT_EQ(o.urls.size(), 1u) << "a hidden one waits until it is shown";
  o.fallback.shown("preview", "index.html#/text-viewer");
  EXPECT_EQ(o.urls.size(), 2u);
  EXPECT_FALSE(o.fallback.serves("main"));

  // Built after all by a later rebuild: the window shows its view again.
  o.fallback.view_ready("preview");
  EXPECT_FALSE(o.fallback.serves("preview"));
}

TEST(BrowserFallback, ARefusedOpenOrAMissingBridgeIsLoggedAndNotRetriedAtEachShow) {
  Opened o;
  o.refuse = true;
  o.fallback.serve_every_window();
  testing::internal::CaptureStderr();
  o.fallback.shown("main", "index.html");
  o.fallback.shown("main", "index.html");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("无法在浏览器中打开"), std::string::npos);
  EXPECT_EQ(o.urls.size(), 1u);

  std::vector<std::string> none;
  BrowserFallback no_bridge(
      [&](const std::string& url) {
        none.push_back(url);
        return true;
      },
      [](const std::string&) { return false; });
  no_bridge.serve_every_window();
  testing::internal::CaptureStderr();
  no_bridge.shown("main", "index.html");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("本地桥接服务未运行"), std::string::npos);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vexlo::fw::webview
