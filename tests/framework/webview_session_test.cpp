// A web view's page against the running application: its calls reach the program's command dispatcher,
// its scheme requests the media responders, and events emitted to its window come back to it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/dispatch.hpp"
#include "core/app_config.hpp"
#include "framework/app_inner.hpp"
#include "framework/webview/page_session.hpp"
#include "framework/webview/web_resources.hpp"
#include "media/media_requests.hpp"
#include "support/running_app.hpp"

namespace vexlo::fw::webview {
namespace {

using namespace std::chrono_literals;

const std::string kSource = std::string(kAppOrigin) + "/index.html?label=main";

struct Posted {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Json> messages;

  void add(const std::string& text) {
    {
      std::lock_guard lock(mutex);
      messages.push_back(Json::parse(text));
    }
    cv.notify_all();
  }
  // The messages once there are at least `count` (within 5 s).
  std::vector<Json> wait(std::size_t count) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, 5s, [&] { return messages.size() >= count; });
    return messages;
  }
};

Builder program_builder() {
  Builder builder;
  builder.register_async_uri_scheme("note-media", [](const AppHandle& app, SchemeRequest request, SchemeResponderPtr r) {
    queue_media_request(app, MediaRequestKind::NoteMedia, std::move(request), std::move(r));
  });
  builder.invoke_handler(dispatch_command);
  return builder;
}

TEST(WebViewSession, PageTalksToTheProgramThroughTheSameHostAsTheBridge) {
  test::RunningApp app("test.vexlo.webview", program_builder());
  auto main = app.handle().build_window({.label = "main", .url = "index.html", .visible = false});
  ASSERT_TRUE(main.has_value());
  Posted posted;
  auto session = PageSession::create(*app.handle().inner(), "main", std::string(kAppOrigin),
                                     [&](std::string text) { posted.add(text); });

  session->on_message(R"({"kind":"invoke","id":1,"command":"get_app_version","body":"{}"})", kSource);
  session->on_message(R"({"kind":"invoke","id":2,"command":"no_such_command","body":"{}"})", kSource);
  auto answers = posted.wait(2);
  ASSERT_EQ(answers.size(), 2u);
  std::map<int, Json> by_id;
  for (auto& a : answers) by_id[a["id"].get<int>()] = a;
  EXPECT_EQ(by_id[1]["value"], kAppVersion);
  EXPECT_EQ(by_id[2]["ok"], false);
  EXPECT_NE(by_id[2]["error"].get<std::string>().find("no_such_command"), std::string::npos);

  session->on_message(R"({"kind":"attach"})", kSource);
  ASSERT_EQ(posted.wait(3).back()["kind"], "attached");
  ASSERT_TRUE(app.handle().emit_to("main", "navigate", "settings").has_value());
  auto event = posted.wait(4).back();
  EXPECT_EQ(event, Json::parse(R"({"kind":"event","event":"navigate","payload":"settings"})"));

  // A note image before the program stored its handle is not found, as the responders say.
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<SchemeResponse> answer;
  auto target = resource_target("http://note-media.localhost/a.png");
  ASSERT_TRUE(target.has_value());
  bool known = app.handle().inner()->scheme_request(
      target->scheme, scheme_request("GET", target->path, {}, "main"), std::make_shared<SchemeResponder>([&](SchemeResponse r) {
        std::lock_guard lock(mutex);
        answer = std::move(r);
        cv.notify_all();
      }));
  ASSERT_TRUE(known);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return answer.has_value(); }));
  auto response = scheme_web_response(*answer, "GET");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "Not Found");
}

}  // namespace
}  // namespace vexlo::fw::webview
