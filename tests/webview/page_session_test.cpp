// The page side of a web view: messages in and out, and the session that carries a page's calls and
// events between the web view and the host.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "framework/webview/page_messages.hpp"
#include "framework/webview/page_session.hpp"

namespace vexlo::fw::webview {
namespace {

// The page's source in these tests is this origin plus a path, a label query and a fragment, so
// accepting a message depends on its origin and not on the whole address.
const std::string kOrigin = "http://vexlo.localhost";
const std::string kSource = kOrigin + "/index.html?label=notes#/notes-window";

TEST(PageMessages, ParsesInvokeAndAttachAndRefusesTheRest) {
  // The body travels as a JSON string that itself holds JSON text: it is escaped once inside the
  // message and must come out unescaped, ready for a second parse.
  auto invoke = parse_page_message(R"({"kind":"invoke","id":7,"command":"get_notes","body":"{\"a\":1}"})");
  ASSERT_TRUE(invoke.has_value());
  auto& call = std::get<PageInvoke>(*invoke);
  EXPECT_EQ(call.id, 7u);
  EXPECT_EQ(call.command, "get_notes");
  EXPECT_EQ(call.body, R"({"a":1})");
  EXPECT_TRUE(std::holds_alternative<PageAttach>(*parse_page_message(R"({"kind":"attach"})")));

  // The id 9007199254740993 is 2^53 + 1. Read as a double it would become 9007199254740992, and
  // the answer would carry an id the page never sent.
  for (const char* bad : {
           "not json", "[1]", R"({"id":1})", R"({"kind":"listen"})",
           R"({"kind":"invoke","command":"x"})",                   // no id
           R"({"kind":"invoke","id":-1,"command":"x"})",           // negative id
           R"({"kind":"invoke","id":1.5,"command":"x"})",          // fractional id
           R"({"kind":"invoke","id":9007199254740993,"command":"x"})",  // beyond exact doubles
           R"({"kind":"invoke","id":1,"command":""})",
           R"({"kind":"invoke","id":1,"command":"x","body":{"a":1}})",  // body must be the text
       }) {
    EXPECT_FALSE(parse_page_message(bad).has_value()) << bad;
  }
}

TEST(PageMessages, AnswersAndEventsAreJsonThePageReads) {
  // The third argument is finished JSON text, set into the message as it is: under "value" when
  // the call succeeded, under "error" when it failed.
  Json ok = Json::parse(answer_message(3, true, R"({"b":1,"a":[2]})"));
  EXPECT_EQ(ok, Json::parse(R"({"kind":"answer","id":3,"ok":true,"value":{"b":1,"a":[2]}})"));
  Json err = Json::parse(answer_message(4, false, R"("命令未返回结果")"));
  EXPECT_EQ(err["error"], "命令未返回结果");
  EXPECT_EQ(err["ok"], false);
  // Record order as the responder wrote it stays as it was.
  EXPECT_NE(answer_message(3, true, R"({"b":1,"a":2})").find(R"("value":{"b":1,"a":2})"), std::string::npos);

  // The event's name is plain text, so its quote has to be escaped, while its payload is already
  // JSON and goes in without further quoting.
  Json event = Json::parse(event_message({"navigate\"x", R"("settings")"}));
  EXPECT_EQ(event, Json::parse(R"({"kind":"event","event":"navigate\"x","payload":"settings"})"));
  // An empty payload must turn into null, since a member with nothing after its colon would not
  // parse.
  EXPECT_TRUE(Json::parse(event_message({"clipboard-cleaned", ""}))["payload"].is_null());
}

TEST(PageMessages, MatchTheSharedMessageFile) {
  std::ifstream file(VEXLO_SOURCE_DIR "/tests/webview/page_messages.json");
  ASSERT_TRUE(file.is_open());
  Json m = Json::parse(file);
  auto invoke = parse_page_message(m["invoke"].dump());
  ASSERT_TRUE(invoke.has_value());
  const auto& call = std::get<PageInvoke>(*invoke);
  EXPECT_EQ(call.id, 1u);
  EXPECT_EQ(call.command, m["call"]["command"]);
  // Compared as parsed values, so spacing in the body's text does not matter.
  EXPECT_EQ(Json::parse(call.body), m["call"]["args"]);
  EXPECT_TRUE(std::holds_alternative<PageAttach>(*parse_page_message(m["attach"].dump())));

  EXPECT_EQ(Json::parse(answer_message(1, true, m["answer_ok"]["value"].dump())), m["answer_ok"]);
  EXPECT_EQ(Json::parse(answer_message(1, false, m["answer_error"]["error"].dump())), m["answer_error"]);
  EXPECT_EQ(Json::parse(event_message({m["event"]["event"], m["event"]["payload"].dump()})), m["event"]);
  EXPECT_EQ(Json::parse(attached_message()), m["attached"]);
}

// A host that records calls and pages and answers calls when the test says so.
struct RecordingHost : Host {
  std::mutex mutex;
  std::vector<InvokeRequest> invokes;
  // Holding a responder here keeps its call open until the test resolves, rejects or releases it.
  std::vector<InvokeResponderPtr> pending;
  std::vector<std::shared_ptr<PageChannel>> attached;
  int detached = 0;

  // Both lists grow under one lock, so pending[i] is the responder of invokes[i]. The tests look
  // at them as soon as on_message returns, which requires the session to call the host before
  // returning.
  void invoke(InvokeRequest request, InvokeResponderPtr responder) override {
    std::lock_guard lock(mutex);
    invokes.push_back(std::move(request));
    pending.push_back(std::move(responder));
  }
  bool scheme_request(const std::string&, SchemeRequest, SchemeResponderPtr) override { return false; }
  std::shared_ptr<PageChannel> attach_page(const std::string& label) override {
    std::lock_guard lock(mutex);
    attached.push_back(std::make_shared<PageChannel>(label));
    return attached.back();
  }
  // Counts each call, so a page detached twice would show in the tests.
  void detach_page(const std::shared_ptr<PageChannel>& channel) override {
    std::lock_guard lock(mutex);
    ++detached;
    channel->close();
  }
};

// Member order matters: the session uses the host, the mutex and the list, so it is declared last
// and destroyed first. Its end may still call detach_page on the host.
struct SessionTest : ::testing::Test {
  RecordingHost host;
  std::mutex mutex;
  std::vector<Json> posted;
  // Events are pushed from two threads at once in one test, hence the lock. Text that is not JSON
  // throws here.
  std::shared_ptr<PageSession> session = PageSession::create(host, "notes", kOrigin, [this](std::string text) {
    std::lock_guard lock(mutex);
    posted.push_back(Json::parse(text));
  });

  std::vector<Json> messages() {
    std::lock_guard lock(mutex);
    return posted;
  }
  void invoke(std::uint64_t id, const std::string& command, const std::string& body) {
    session->on_message(Json{{"kind", "invoke"}, {"id", id}, {"command", command}, {"body", body}}.dump(), kSource);
  }
};

TEST_F(SessionTest, CallsReachTheHostAsTheBridgeHandsThemOverAndAnswersCarryTheirId) {
  invoke(1, "save_note", R"({"input":{"id":"a","id":"b"}})");
  invoke(2, "get_notes", "");
  invoke(3, "save_note_image", "raw bytes, not JSON");
  ASSERT_EQ(host.invokes.size(), 3u);
  EXPECT_EQ(host.invokes[0].window_label, "notes");
  EXPECT_EQ(host.invokes[0].payload->at("input").at("id"), "b");
  // The parsed payload keeps only the last "id", so the repetition is reported beside it, as the
  // enclosing member and the repeated name.
  EXPECT_EQ(host.invokes[0].repeated_members, (std::vector<RepeatedMember>{{"input", "id"}}));
  EXPECT_EQ(*host.invokes[1].payload, Json::object());
  // A body that is not JSON still reaches the host, without a payload, whereas an empty body
  // counts as an empty object.
  EXPECT_FALSE(host.invokes[2].payload.has_value());

  // Answered in the order 2, 1, 3, so only the id can pair an answer with its call.
  host.pending[1]->resolve(Json::array({1}));
  host.pending[0]->reject("失败");
  host.pending[2].reset();  // a call the host dropped is still answered
  auto out = messages();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], Json::parse(R"({"kind":"answer","id":2,"ok":true,"value":[1]})"));
  EXPECT_EQ(out[1], Json::parse(R"({"kind":"answer","id":1,"ok":false,"error":"失败"})"));
  EXPECT_EQ(out[2]["id"], 3);
  EXPECT_EQ(out[2]["ok"], false);
}

TEST_F(SessionTest, MessagesFromOtherOriginsOrUnreadableAreDropped) {
  // The second source begins with the right origin's text and the third differs only in its port,
  // so a plain prefix comparison would let both through.
  for (const char* source : {"https://example.com/", "http://vexlo.localhost.example.com/", "http://vexlo.localhost:81/",
                             "about:blank", ""}) {
    session->on_message(R"({"kind":"invoke","id":1,"command":"quit_app"})", source);
    session->on_message(R"({"kind":"attach"})", source);
  }
  session->on_message("{", kSource);
  EXPECT_TRUE(host.invokes.empty());
  EXPECT_TRUE(host.attached.empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(SessionTest, AttachedPageHearsItsEventsInOrderUntilItLeaves) {
  session->on_message(R"({"kind":"attach"})", kSource);
  ASSERT_EQ(host.attached.size(), 1u);
  EXPECT_EQ(host.attached[0]->label(), "notes");
  session->on_message(R"({"kind":"attach"})", kSource);  // a second listener of the same page
  // No second channel is made, yet the repeated attach is acknowledged too.
  EXPECT_EQ(host.attached.size(), 1u);

  auto channel = host.attached[0];
  std::thread a([&] {
    for (int i = 0; i < 200; ++i) channel->push({"a", std::to_string(i)});
  });
  std::thread b([&] {
    for (int i = 0; i < 200; ++i) channel->push({"b", std::to_string(i)});
  });
  a.join();
  b.join();
  auto out = messages();
  // Two acknowledgements plus 200 events from each of the two threads.
  ASSERT_EQ(out.size(), 402u);
  EXPECT_EQ(out[0]["kind"], "attached");
  EXPECT_EQ(out[1]["kind"], "attached");
  // The threads may interleave freely, so each sender has its own counter.
  int next_a = 0, next_b = 0;
  for (std::size_t i = 2; i < out.size(); ++i) {
    int& next = out[i]["event"] == "a" ? next_a : next_b;
    EXPECT_EQ(out[i]["payload"], next++) << "events of one sender keep their order";
  }

  // A call made by the page before it left is not answered into the next page.
  invoke(9, "get_notes", "");
  session->page_left();
  EXPECT_EQ(host.detached, 1);
  // The call was still open when its page left; its answer and the late event must both vanish,
  // leaving the count at 402.
  host.pending.back()->resolve(nullptr);
  channel->push({"late", "1"});
  EXPECT_EQ(messages().size(), 402u);

  session->on_message(R"({"kind":"attach"})", kSource);
  EXPECT_EQ(host.attached.size(), 2u) << "the next page attaches anew";
  // The fixture holds the session's last reference, so this destroys it; the second detach belongs
  // to the page attached just above.
  session.reset();
  EXPECT_EQ(host.detached, 2) << "closing the view detaches its page";
}

}  // namespace
}  // namespace vexlo::fw::webview
