// Windows without a usable web view are served to the user's browser: each one's page, with the run's
// token, opens once when the window is shown; the log names the address without the token.
#include <gtest/gtest.h>

#include "framework/webview/browser_fallback.hpp"

namespace vexlo::fw::webview {
namespace {

struct Opened {
  std::vector<std::string> urls;
  bool refuse = false;
  BrowserFallback fallback{[this](const std::string& url) {
    urls.push_back(url);
    return !refuse;
  }};
  Opened() { fallback.set_bridge(41234, "secret-token"); }
};

TEST(BrowserFallback, WithoutRuntimeEachWindowOpensItsTokenisedPageOnceWhenFirstShown) {
  Opened o;
  o.fallback.serve_every_window();
  testing::internal::CaptureStderr();
  o.fallback.shown("main", "index.html");
  o.fallback.shown("main", "index.html");  // shown again: the browser already has it
  o.fallback.shown("passwords", "index.html?window=passwords#/passwords-window");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(o.urls, (std::vector<std::string>{
                        "http://127.0.0.1:41234/index.html?label=main&token=secret-token",
                        "http://127.0.0.1:41234/index.html?window=passwords&label=passwords&token=secret-token"
                        "#/passwords-window"}));
  EXPECT_NE(log.find("http://127.0.0.1:41234/index.html?label=main"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-token"), std::string::npos) << "the token stays out of the log: " << log;

  // A window closed and built again opens its page again.
  o.fallback.closed("main");
  o.fallback.shown("main", "index.html");
  EXPECT_EQ(o.urls.size(), 3u);
}

TEST(BrowserFallback, OnlyWindowsWhoseViewFailedGoToTheBrowserWhenTheRuntimeExists) {
  Opened o;
  o.fallback.shown("main", "index.html");
  EXPECT_TRUE(o.urls.empty()) << "a window with a working view stays in its view";

  o.fallback.view_failed("notes", "index.html#/notes-window", /*visible=*/true);
  ASSERT_EQ(o.urls.size(), 1u) << "a visible window opens at once";
  EXPECT_EQ(o.urls[0], "http://127.0.0.1:41234/index.html?label=notes&token=secret-token#/notes-window");

  o.fallback.view_failed("preview", "index.html#/text-viewer", /*visible=*/false);
  EXPECT_EQ(o.urls.size(), 1u) << "a hidden one waits until it is shown";
  o.fallback.shown("preview", "index.html#/text-viewer");
  EXPECT_EQ(o.urls.size(), 2u);
  EXPECT_FALSE(o.fallback.serves("main"));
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
  BrowserFallback no_bridge([&](const std::string& url) {
    none.push_back(url);
    return true;
  });
  no_bridge.serve_every_window();
  testing::internal::CaptureStderr();
  no_bridge.shown("main", "index.html");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("本地桥接服务未运行"), std::string::npos);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vexlo::fw::webview
