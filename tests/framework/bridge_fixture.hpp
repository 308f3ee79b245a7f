/*
 * Gives each bridge test a running server, clients that reach it over a real socket, and a host
 * whose behaviour the test can swap. A request that the bridge lets through lands in FakeHost,
 * which records it under its mutex and then, for commands and scheme requests, calls the test's
 * function with the mutex released. Tests read the records under that mutex or wait for them with
 * wait_for. EventReader turns the bytes of an event stream back into events.
 */
#pragma once
// The loopback bridge started on a fake host that records what reaches it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/bridge/server.hpp"
#include "framework/host.hpp"
#include "support/brotli.hpp"

namespace vexlo::fw::test {

using namespace std::chrono_literals;

const std::string kToken = "t0k3n-secret";
const std::string kCsp = "default-src 'self'; object-src 'none'";
const std::string kIndex = "<!doctype html><html><body>Vexlo</body></html>";
const std::string kScript = "console.log('app');";

using vexlo::test::brotli;

// Packed on first use and kept for the whole run, because test_assets holds bare pointers into the
// string.
inline const std::string& index_br() {
  static const std::string data = brotli(kIndex);
  return data;
}
inline const std::string& script_br() {
  static const std::string data = brotli(kScript);
  return data;
}

inline std::span<const EmbeddedAsset> test_assets() {
  static const EmbeddedAsset assets[] = {
      {"/index.html", "text/html; charset=utf-8", reinterpret_cast<const unsigned char*>(index_br().data()),
       index_br().size()},
      {"/assets/app.js", "text/javascript; charset=utf-8",
       reinterpret_cast<const unsigned char*>(script_br().data()), script_br().size()},
      {"/sw.js", "text/javascript; charset=utf-8", reinterpret_cast<const unsigned char*>(script_br().data()),
       script_br().size()},
  };
  return assets;
}

// Records everything the bridge hands over; behaviour per test through the std::function members.
struct FakeHost : Host {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<InvokeRequest> invokes;
  std::vector<std::pair<std::string, SchemeRequest>> scheme_calls;
  std::vector<std::shared_ptr<PageChannel>> channels;
  int detached = 0;
  // Holding a responder here keeps its call open; dropping the last one would reject the call.
  std::vector<InvokeResponderPtr> kept;  // calls a test answers later

  // Set this before sending: invoke calls it without holding the mutex.
  std::function<void(const InvokeRequest&, InvokeResponderPtr)> on_invoke =
      [](const InvokeRequest&, InvokeResponderPtr r) { r->resolve(nullptr); };
  // False means that no handler took the request, and the bridge then answers 404.
  std::function<bool(const std::string&, SchemeResponderPtr)> on_scheme =
      [](const std::string&, SchemeResponderPtr) { return false; };

  void invoke(InvokeRequest request, InvokeResponderPtr responder) override {
    {
      // The lock ends before on_invoke runs, since a test's function may lock the same mutex, as
      // one that fills kept does, and would deadlock.
      std::lock_guard lock(mutex);
      invokes.push_back(request);
    }
    cv.notify_all();
    on_invoke(request, std::move(responder));
  }
  bool scheme_request(const std::string& scheme, SchemeRequest request,
                      SchemeResponderPtr responder) override {
    {
      std::lock_guard lock(mutex);
      scheme_calls.emplace_back(scheme, request);
    }
    return on_scheme(scheme, std::move(responder));
  }
  std::shared_ptr<PageChannel> attach_page(const std::string& label) override {
    auto channel = std::make_shared<PageChannel>(label);
    {
      std::lock_guard lock(mutex);
      channels.push_back(channel);
    }
    cv.notify_all();
    return channel;
  }
  void detach_page(const std::shared_ptr<PageChannel>&) override {
    {
      std::lock_guard lock(mutex);
      ++detached;
    }
    cv.notify_all();
  }

  bool saw_nothing() {
    std::lock_guard lock(mutex);
    return invokes.empty() && scheme_calls.empty() && channels.empty();
  }
  // Waits (bounded) until `ready` holds under the lock.
  bool wait_for(const std::function<bool()>& ready) {
    // The condition runs with the mutex held, so it must not lock it again. After 5 seconds it is
    // checked a last time and that result is returned.
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 5s, ready);
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override {
    if (bridge) bridge->stop();
  }

  void start(const std::function<void(BridgeConfig&)>& adjust = {}) {
    // A test that needs other settings calls start again after SetUp; the first server is stopped
    // before its successor takes its place.
    if (bridge) bridge->stop();
    BridgeConfig config;
    config.token = kToken;
    config.assets = test_assets();
    config.content_security_policy = kCsp;
    // Small enough for a test to exceed with little data: 8192 spaces are twice the limit.
    config.max_body_bytes = 4096;
    if (adjust) adjust(config);
    auto started = start_bridge(host, config);
    ASSERT_TRUE(started) << started.error();
    bridge = std::move(*started);
    ASSERT_NE(bridge->port(), 0);
  }

  std::string host_header() const { return "127.0.0.1:" + std::to_string(bridge->port()); }
  httplib::Headers auth(httplib::Headers extra = {}) const {
    extra.emplace("Authorization", "Bearer " + kToken);
    return extra;
  }
  httplib::Result send(const std::string& method, const std::string& path, const httplib::Headers& headers,
                       const std::string& body = "") {
    // Each call opens its own connection, so nothing carries over from one request to the next.
    httplib::Client client("127.0.0.1", bridge->port());
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = headers;
    req.body = body;
    if (!body.empty() && !req.has_header("Content-Type")) req.set_header("Content-Type", "application/json");
    return client.send(req);
  }
  httplib::Result ipc(const std::string& command, const std::string& body,
                      const std::string& label = "main") {
    return send("POST", "/ipc/" + command, auth({{"X-Vexlo-Window", label}}), body);
  }

  // Declared before bridge and so destroyed after it: the host outlives the server started on it.
  FakeHost host;
  std::unique_ptr<BridgeServer> bridge;
};

// Collects the events of one stream until `count` have arrived.
struct EventReader {
  explicit EventReader(std::size_t count) : count(count) {}
  // A chunk may end in mid-event, so whatever follows the last blank line waits in buffer for the
  // next call.
  bool operator()(const char* data, std::size_t size) {
    buffer.append(data, size);
    for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
      std::string block = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      // Blocks without an event name, such as comments, are dropped and do not count.
      if (block.starts_with("event: ")) events.push_back(block);
    }
    // False makes the client library give up the request, which ends the reading thread.
    return events.size() < count;
  }
  std::size_t count;
  std::string buffer;
  std::vector<std::string> events;
};

}  // namespace vexlo::fw::test
