// The HTTP client against a real server in this process: libcurl on Linux, WinHTTP on Windows, with the
// same outcomes and the same texts for the user.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "util/http.hpp"
#include "util/network_error.hpp"

namespace vexlo {
namespace {

using namespace std::chrono_literals;

// Runs an HTTP server on a thread of its own for each test and sends requests to it through
// http_perform. SetUp registers the routes before listening starts; TearDown releases a waiting
// handler, stops the server and joins the thread, in that order.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Answer", "42");
      res.set_content(std::string(200'000, 'h'), "text/plain");
    });
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Content-Type") + "|" + req.get_header_value("X-Note") + "|" + req.body,
                      "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such thing", "text/plain");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    server_.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    // Holds the answer back until TearDown sets released_, or for 10 s at most. The timeout case
    // reads with a limit of 1 s, so the client gives up first.
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, 10s, [this] { return released_; });
      res.set_content("late", "text/plain");
    });
    // Announces 1000 bytes but delivers 10: the call at offset 0 writes ten, the next comes with
    // offset 10 and returns false. The client then has a status and headers but is 990 bytes
    // short.
    server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // the connection ends after the first piece
        sink.write("0123456789", 10);
        return true;
      });
    });
    // Each answer closes its connection: a client that keeps it in a pool does not hold up the stop.
    server_.set_keep_alive_max_count(1);
    // The system picks a free port, so test runs side by side do not clash. Binding comes before
    // the thread starts, so port_ is set before url() needs it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    {
      // released_ changes under the mutex so that a handler between its check and its sleep cannot
      // miss the wake-up; otherwise the join could wait out the rest of the 10 s.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  struct Result {
    HttpOutcome outcome;
    long status = 0;
    HttpHeaders headers;
    std::string body;
    int heads = 0;
  };
  // Runs one exchange and gathers what the handlers were given; both return true to let it go on.
  // Chunks are appended because a body can arrive in several pieces, and heads counts the calls of
  // on_head so that a test can tell one from several.
  Result perform(HttpRequest request) {
    Result r;
    HttpHandlers handlers;
    handlers.on_head = [&r](long status, const HttpHeaders& headers) {
      ++r.heads;
      r.status = status;
      r.headers = headers;
      return true;
    };
    handlers.on_body = [&r](std::string_view chunk) {
      r.body.append(chunk);
      return true;
    };
    r.outcome = http_perform(request, handlers);
    return r;
  }
  HttpRequest plain(const std::string& path) {
    HttpRequest request;
    request.url = url(path);
    request.allow_plain_http = true;
    return request;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST_F(HttpClientTest, GetAndPostCarryStatusHeadersAndBodies) {
  auto got = perform(plain("/hello"));
  ASSERT_EQ(got.outcome.kind, HttpOutcome::Done);
  EXPECT_EQ(got.heads, 1);
  EXPECT_EQ(got.status, 200);
  // The server sent X-Answer; the lookup ignores letter case.
  EXPECT_EQ(http_header_value(got.headers, "x-answer"), "42");
  EXPECT_EQ(http_header_value(got.headers, "Content-Length"), "200000");
  EXPECT_EQ(got.body, std::string(200'000, 'h'));

  HttpRequest post = plain("/echo");
  post.method = "POST";
  // The echo joins type, note and body with bars, so one comparison covers all three, including
  // UTF-8 bytes in a header value.
  post.headers = {{"Content-Type", "application/json"}, {"X-Note", "注记"}};
  post.body = R"({"a":1})";
  auto echoed = perform(post);
  ASSERT_EQ(echoed.outcome.kind, HttpOutcome::Done);
  EXPECT_EQ(echoed.body, R"(application/json|注记|{"a":1})");

  // An error status is an answer, not a transport failure.
  auto missing = perform(plain("/missing"));
  ASSERT_EQ(missing.outcome.kind, HttpOutcome::Done);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "no such thing");
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndWithinTheLimit) {
  HttpRequest follow = plain("/moved");
  follow.follow_redirects = true;
  auto followed = perform(follow);
  ASSERT_EQ(followed.outcome.kind, HttpOutcome::Done);
  EXPECT_EQ(followed.heads, 1);  // the redirect itself is not shown
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body.size(), 200'000u);

  // plain() leaves follow_redirects at its default, so the 302 itself comes back as the answer.
  auto kept = perform(plain("/moved"));
  ASSERT_EQ(kept.outcome.kind, HttpOutcome::Done);
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(http_header_value(kept.headers, "Location"), "/hello");

  // /loop points at itself, so the client's own redirect limit has to end this exchange.
  HttpRequest loop = plain("/loop");
  loop.follow_redirects = true;
  auto looped = perform(loop);
  ASSERT_EQ(looped.outcome.kind, HttpOutcome::Failed);
  EXPECT_EQ(network_failure_text(looped.outcome.failure), "服务器重定向次数过多");
}

TEST_F(HttpClientTest, FailuresReadAsTheUsersTexts) {
  struct Case {
    const char* name;
    HttpRequest request;
    bool responded;
    const char* text;
  };
  HttpRequest refused;
  refused.url = "http://127.0.0.1:1/";
  refused.allow_plain_http = true;
  HttpRequest stalled = plain("/stall");
  stalled.read_timeout = 1s;
  // The same address succeeds in other tests; only the flag differs, so the refusal is due to the
  // http scheme.
  HttpRequest not_https = plain("/hello");
  not_https.allow_plain_http = false;
  HttpRequest malformed;
  malformed.url = "not a url";
  const Case cases[] = {
      {"connection refused", refused, false, "无法连接到服务器"},
      {"no answer in time", stalled, false, "连接服务器超时"},
      {"plain http not allowed", not_https, false, "服务器地址无效"},
      {"malformed address", malformed, false, "服务器地址无效"},
      {"body cut short", plain("/cut"), true, "网络传输中断"},
  };
  // responded separates failures before an answer from those after one began: of these cases only
  // /cut got as far as a status.
  for (const auto& c : cases) {
    auto r = perform(c.request);
    ASSERT_EQ(r.outcome.kind, HttpOutcome::Failed) << c.name;
    EXPECT_EQ(r.outcome.responded, c.responded) << c.name;
    EXPECT_EQ(network_failure_text(r.outcome.failure), c.text) << c.name;
  }
}

TEST_F(HttpClientTest, HandlersStopTheExchange) {
  HttpHandlers at_head;
  at_head.on_head = [](long, const HttpHeaders&) { return false; };
  int bodies = 0;
  // Counts and returns true through the comma operator, so a chunk passed on after on_head refused
  // would show up in bodies.
  at_head.on_body = [&bodies](std::string_view) { return ++bodies, true; };
  auto stopped = http_perform(plain("/hello"), at_head);
  EXPECT_EQ(stopped.kind, HttpOutcome::Stopped);
  EXPECT_EQ(bodies, 0);

  HttpHandlers mid_body;
  std::size_t received = 0;
  mid_body.on_body = [&received](std::string_view chunk) {
    received += chunk.size();
    return false;
  };
  auto cut = http_perform(plain("/hello"), mid_body);
  EXPECT_EQ(cut.kind, HttpOutcome::Stopped);
  EXPECT_TRUE(cut.responded);
  // Fewer than 200000 bytes shows that returning false ended the transfer before the whole body
  // was handed over.
  EXPECT_LT(received, 200'000u);
}

}  // namespace
}  // namespace vexlo
