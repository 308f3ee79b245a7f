// The WebView2 host's start: without a runtime (always under Wine) there are no web views, and the
// program says once that its windows open in the browser.
#ifdef _WIN32
#include <gtest/gtest.h>

#include "framework/win32/webview2.hpp"

namespace vexlo::fw::win32 {
namespace {

struct NoHost : Host {
  void invoke(InvokeRequest, InvokeResponderPtr) override {}
  bool scheme_request(const std::string&, SchemeRequest, SchemeResponderPtr) override { return false; }
  std::shared_ptr<PageChannel> attach_page(const std::string&) override { return nullptr; }
  void detach_page(const std::shared_ptr<PageChannel>&) override {}
};

TEST(WebView2Host, WithoutRuntimeTheWindowsFallBackAndThatIsSaidOnce) {
  NoHost host;
  std::vector<std::pair<std::string, std::string>> said;
  auto notify = [&](const std::string& title, const std::string& text) { said.emplace_back(title, text); };
  auto make = [&] {
    return make_webview2_host({.host = &host, .run_on_ui = [](std::function<void()> fn) { fn(); }}, notify);
  };
  auto first = make();
  auto second = make();
  if (webview2_runtime_version()) {
    EXPECT_NE(first, nullptr);
    EXPECT_TRUE(said.empty());
    return;
  }
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0].second, "未找到 WebView2 运行时，窗口将在浏览器中打开");
}

}  // namespace
}  // namespace vexlo::fw::win32
#endif
