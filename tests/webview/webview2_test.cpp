// The WebView2 host's start: without a runtime (always under Wine) there are no web views, and the
// program says once that its windows open in the browser. And the callbacks the web view makes into it.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <stdexcept>

#include "framework/app.hpp"
#include "framework/win32/com_objects.hpp"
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

// A callback's shape as the web view calls it: through its COM interface, from code that knows no C++ exceptions.
struct ITestCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(int value) = 0;
};
constexpr IID kIidTestCallback{0x1b0c5b1e, 0x2f6d, 0x4a55, {0x9e, 0x41, 0x5d, 0x63, 0x0a, 0x7c, 0x11, 0x2e}};

TEST(WebView2Callbacks, WhatAHandlerThrowsStaysInsideAndTheCallFails) {
  std::vector<std::string> reported;
  auto previous = set_fatal_error_hook([&](const FatalError& e) { reported.push_back(e.message); });
  auto handler = make_handler<ITestCallback, kIidTestCallback, int>([](int value) -> HRESULT {
    if (value < 0) throw std::runtime_error("negative");
    return value == 0 ? S_OK : S_FALSE;
  });
  HRESULT thrown = S_OK;
  EXPECT_NO_THROW(thrown = handler->Invoke(-1));
  EXPECT_EQ(thrown, E_UNEXPECTED);
  EXPECT_EQ(handler->Invoke(1), S_FALSE);
  set_fatal_error_hook(previous);
  EXPECT_EQ(reported, std::vector<std::string>{"negative"});
}

}  // namespace
}  // namespace vexlo::fw::win32
#endif
