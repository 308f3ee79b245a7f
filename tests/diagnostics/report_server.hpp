/*
 * Runs an HTTP server on its own thread, answers each posted report from a script and records the
 * request. The handler runs on server threads while the tests call answer and requests from
 * theirs, so one mutex guards both containers. The constructor returns once the server is running,
 * and the destructor stops it before joining, as the thread would otherwise not end.
 */
#pragma once
// A report service on 127.0.0.1 for the error-report tests.
#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexlo::test {

struct Reply {
  int status;
  std::string body;
};

// Answers from a queue (the last answer repeats) and keeps the requests.
class ReportServer {
 public:
  ReportServer() {
    server_.Post("/api/error-reports", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
      // The last reply is not popped, which is how it repeats. With nothing scripted, the answer
      // is a success with id 1.
      Reply reply = replies_.size() > 1 ? replies_.front() : replies_.empty() ? Reply{200, R"({"ok":true,"id":1})"} : replies_.front();
      if (replies_.size() > 1) replies_.pop_front();
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ReportServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/error-reports"; }
  void answer(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
    requests_.clear();
  }
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can read it while more requests arrive.
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<httplib::Request> requests_;
};

}  // namespace vexlo::test
