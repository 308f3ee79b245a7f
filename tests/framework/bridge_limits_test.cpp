// What no local process can do to the bridge without the token: make it read a body, hold its workers
// with slow requests or open event streams, or keep half-sent requests open for ever.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <fstream>

#include "bridge_fixture.hpp"
#include "framework/bridge/poller.hpp"
#include "framework/bridge/socket_io.hpp"

namespace vexlo::fw {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;
using bridge::IoResult;
using bridge::SocketHandle;

// A plain TCP connection, for requests a client library would not send. Its transfers never wait.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                 bridge::set_non_blocking(fd_);
  }
  ~RawClient() { bridge::close_socket(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  SocketHandle fd() const { return fd_; }
  bool send_text(std::string_view text) {
    while (!text.empty()) {
      IoResult put = bridge::send_now(fd_, text);
      if (put.state == IoResult::WouldBlock && bridge::wait_socket(fd_, true, 5000) > 0) continue;
      if (put.state != IoResult::Ok) return false;
      text.remove_prefix(put.bytes);
    }
    return true;
  }
  // Reads until `done` holds for what arrived, the server closes or `timeout` passes.
  std::string read_until(const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!done(received_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || bridge::wait_socket(fd_, false, static_cast<int>(left)) <= 0) break;
      char buffer[4096];
      IoResult got = bridge::receive_now(fd_, buffer, sizeof(buffer));
      if (got.state == IoResult::WouldBlock) continue;
      if (got.state != IoResult::Ok) {
        closed_ = true;
        break;
      }
      received_.append(buffer, got.bytes);
    }
    return received_;
  }
  std::string read_head(std::chrono::milliseconds timeout = 5s) {
    return read_until([](const std::string& text) { return text.find("\r\n\r\n") != std::string::npos; },
                      timeout);
  }
  // True when the server ended the connection within `timeout`.
  bool closed_by_server(std::chrono::milliseconds timeout) {
    read_until([](const std::string&) { return false; }, timeout);
    return closed_;
  }

 private:
  SocketHandle fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

// Waits until `expected` of the connections were ended by the server (or `timeout` passed); how many were.
int count_closed_by_server(const std::vector<std::unique_ptr<RawClient>>& clients, int expected,
                           std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  bridge::Poller poller;
  for (const auto& client : clients) poller.add(client->fd());
  std::vector<bridge::Poller::Ready> ready;
  int count = 0;
  while (count < expected && Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    poller.wait(ready, static_cast<int>(std::max<long long>(left, 0)));
    for (const auto& event : ready) {
      char byte;
      IoResult got = bridge::receive_now(event.socket, &byte, 1);
      if (got.state == IoResult::Closed || got.state == IoResult::Failed) {
        ++count;
        poller.remove(event.socket);
      }
    }
  }
  return count;
}

int status_of(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

long rss_kib() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return -1;
  return static_cast<long>(counters.WorkingSetSize / 1024);
#endif
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// Sends `head` and then up to `body_bytes` of body (chunked or not) while watching for an answer; the
// status of the answer, or 0 when none came.
int upload(std::uint16_t port, const std::string& head, std::size_t body_bytes, bool chunked) {
  RawClient client(port);
  if (!client.connected() || !client.send_text(head)) return 0;
  static const std::string piece(1 << 20, 'a');
  const std::string unit = chunked ? "100000\r\n" + piece + "\r\n" : piece;
  std::size_t sent_units = 0, offset = 0;
  std::string answer;
  char buffer[4096];
  auto deadline = Clock::now() + 30s;
  while (Clock::now() < deadline && answer.find("\r\n") == std::string::npos) {
    // An answer that has come is read first: the server may refuse and close while we still send.
    IoResult got = bridge::receive_now(client.fd(), buffer, sizeof(buffer));
    if (got.state == IoResult::Ok) {
      answer.append(buffer, got.bytes);
      continue;
    }
    if (got.state != IoResult::WouldBlock) break;
    if (sent_units * piece.size() >= body_bytes) {
      bridge::wait_socket(client.fd(), false, 1000);
      continue;
    }
    IoResult put = bridge::send_now(client.fd(), std::string_view(unit).substr(offset));
    if (put.state == IoResult::WouldBlock) {
      bridge::wait_socket(client.fd(), true, 100);
      continue;
    }
    if (put.state != IoResult::Ok) {
      // Refused and closed: whatever answer came is still readable.
      if (bridge::wait_socket(client.fd(), false, 1000) > 0) {
        IoResult last = bridge::receive_now(client.fd(), buffer, sizeof(buffer));
        if (last.state == IoResult::Ok) answer.append(buffer, last.bytes);
      }
      break;
    }
    if ((offset += put.bytes) == unit.size()) {
      offset = 0;
      ++sent_units;
    }
  }
  return status_of(answer);
}

class BridgeLimitsTest : public BridgeTest {
 protected:
  std::string head(const std::string& request_line, const std::string& headers = "") const {
    return request_line + " HTTP/1.1\r\nHost: " + host_header() + "\r\n" + headers + "\r\n";
  }
  std::string authorized(const std::string& request_line, const std::string& headers = "") const {
    return head(request_line, "Authorization: Bearer " + kToken + "\r\n" + headers);
  }
};

TEST_F(BridgeLimitsTest, BodiesWithoutTheTokenAreRefusedUnread) {
  const std::size_t kAttempt = 200u << 20;
  const std::string sized =
      head("POST /ipc/save_settings",
           "X-Vexlo-Window: main\r\nContent-Length: " + std::to_string(kAttempt) + "\r\n");
  const std::string chunked =
      head("POST /ipc/save_settings", "X-Vexlo-Window: main\r\nTransfer-Encoding: chunked\r\n");
  EXPECT_EQ(upload(bridge->port(), sized, 1 << 20, false), 403);  // the workers and buffers exist now
  const long before = rss_kib();
  EXPECT_EQ(upload(bridge->port(), sized, kAttempt, false), 403);
  EXPECT_EQ(upload(bridge->port(), chunked, kAttempt, true), 403);
  EXPECT_EQ(upload(bridge->port(), sized, kAttempt, false), 403);
  EXPECT_EQ(upload(bridge->port(), chunked, kAttempt, true), 403);
  EXPECT_LT(rss_kib() - before, 10 * 1024) << "KiB grown";
  EXPECT_TRUE(host.saw_nothing());
}

TEST_F(BridgeLimitsTest, BodiesAreCappedWhateverTheirFraming) {
  const std::string ipc = "POST /ipc/save_settings";
  const std::string window = "X-Vexlo-Window: main\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"chunked body within the cap",
       authorized(ipc, window + "Transfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n", 200},
      {"chunked body beyond the cap",
       authorized(ipc, window + "Transfer-Encoding: chunked\r\n") + "1400\r\n" + std::string(0x1400, ' ') +
           "\r\n0\r\n\r\n",
       413},
      {"declared length beyond the cap", authorized(ipc, window + "Content-Length: 5000\r\n"), 413},
      {"neither length nor chunks: no body", authorized(ipc, window), 200},
      {"chunk extensions and trailer fields",
       authorized(ipc, window + "Transfer-Encoding: chunked\r\n") + "2;note=x\r\n{}\r\n0\r\nX-Sum: 1\r\n\r\n", 200},
      {"chunk size that is not hex", authorized(ipc, window + "Transfer-Encoding: chunked\r\n") + "zz\r\n", 400},
      {"chunk-size line without end",
       authorized(ipc, window + "Transfer-Encoding: chunked\r\n") + std::string(8192, '0'), 400},
      {"body on a GET", authorized("GET /assets/app.js", "Content-Length: 3\r\n") + "abc", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(bridge->port());
    ASSERT_TRUE(client.send_text(c.request));
    EXPECT_EQ(status_of(client.read_head()), c.status);
    if (c.status != 200) {
      EXPECT_TRUE(client.closed_by_server(5s)) << "the rest of the body is not read";
    }
  }
  // The request right behind a chunked body is read as the next one.
  RawClient client(bridge->port());
  ASSERT_TRUE(client.send_text(authorized(ipc, window + "Transfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n" +
                               authorized("GET /nope.html")));
  std::string answers = client.read_until(
      [](const std::string& text) { return text.find("HTTP/1.1 404") != std::string::npos; }, 3s);
  EXPECT_EQ(status_of(answers), 200);
  EXPECT_NE(answers.find("HTTP/1.1 404"), std::string::npos);

  std::lock_guard lock(host.mutex);
  ASSERT_EQ(host.invokes.size(), 4u);
  for (const auto& invoke : host.invokes) EXPECT_EQ(invoke.payload, Json::object());
}

TEST_F(BridgeLimitsTest, SlowHeadsAndOpenStreamsLeaveCommandsAnswered) {
  std::vector<std::unique_ptr<RawClient>> slow, streams;
  for (int i = 0; i < 60; ++i) {
    slow.push_back(std::make_unique<RawClient>(bridge->port()));
    ASSERT_TRUE(slow.back()->send_text("POST /ipc/get_settings HTTP/1.1\r\nHost: " + host_header() + "\r\n"));
  }
  for (int i = 0; i < 60; ++i) {
    streams.push_back(std::make_unique<RawClient>(bridge->port()));
    ASSERT_TRUE(streams.back()->send_text(authorized("GET /events?window=main")));
  }
  for (auto& stream : streams) {
    std::string answer = stream->read_head();
    ASSERT_EQ(status_of(answer), 200);
    EXPECT_NE(answer.find("text/event-stream"), std::string::npos);
  }
  ASSERT_TRUE(host.wait_for([&] { return host.channels.size() == 60; }));

  // Every command is answered while the floods stay open (how fast is measured in bench/, not here).
  httplib::Client client("127.0.0.1", bridge->port());
  for (int i = 0; i < 3; ++i) {
    auto res = client.Post("/ipc/get_settings", auth({{"X-Vexlo-Window", "main"}}), "{}", "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->body, R"({"ok":true,"value":null})");
  }
  {
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.invokes.size(), 3u);
    EXPECT_EQ(host.detached, 0) << "every stream stayed open meanwhile";
  }

  // One client keeps a bounded number of unfinished requests (idle kept-alive connections among them): the
  // oldest made room for the newer ones.
  EXPECT_GE(count_closed_by_server(slow, 28, 10s), 28);
  streams.clear();
  EXPECT_TRUE(host.wait_for([&] { return host.detached == 60; }));
}

TEST_F(BridgeLimitsTest, RequestHeadsMustArriveInTime) {
  start([](BridgeConfig& config) { config.head_timeout = 300ms; });
  RawClient idle(bridge->port());
  RawClient partial(bridge->port());
  ASSERT_TRUE(partial.send_text("GET /assets/app.js HTTP/1.1\r\n"));
  EXPECT_TRUE(idle.closed_by_server(3s));
  EXPECT_TRUE(partial.closed_by_server(3s));

  // A kept-alive connection gets the same time for its next request, and requests sent back to back are
  // answered in order.
  RawClient kept(bridge->port());
  ASSERT_TRUE(kept.send_text(authorized("GET /assets/app.js") + authorized("GET /nope.html")));
  std::string answers = kept.read_until(
      [](const std::string& text) { return text.find("HTTP/1.1 404") != std::string::npos; }, 3s);
  EXPECT_EQ(status_of(answers), 200);
  EXPECT_NE(answers.find(kScript), std::string::npos);
  EXPECT_NE(answers.find("HTTP/1.1 404"), std::string::npos);
  EXPECT_TRUE(kept.closed_by_server(3s));
}

}  // namespace
}  // namespace vexlo::fw
