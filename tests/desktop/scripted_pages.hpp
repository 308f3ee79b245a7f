#pragma once
// A running application with AppState and the command dispatcher, and pages that answer the notes
// flush events by script — for the flush handshake and the quit flow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.hpp"
#include "app/scoped_test_env.hpp"
#include "core/state.hpp"
#include "framework/app.hpp"
#include "framework/app_inner.hpp"
#include "support/running_app.hpp"

namespace vexlo::test {

using namespace std::chrono_literals;

// The event loop runs on a thread of the test; AppState lives in a fresh folder.
class TestApp {
 public:
  explicit TestApp(fw::RunEventHandler handler = nullptr)
      : loop_(dispatching_builder(), test_app_config("test.vexlo.flush"), std::move(handler),
              [this](const fw::AppHandle& app) { app.manage(state_); }) {}
  const fw::AppHandle& handle() const { return loop_.handle(); }
  AppState& state() const { return *state_; }
  const std::filesystem::path& folder() const { return folder_.path(); }

  fw::WindowPtr add_window(const std::string& label, bool visible = false) {
    auto w = handle().build_window({.label = label, .visible = visible});
    EXPECT_TRUE(w.has_value()) << label;
    return w ? *w : nullptr;
  }

  // The exit code, once the loop ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 5s) { return loop_.wait_exit(timeout); }
  bool loop_running() const { return loop_.loop_running(); }
  void drain() { loop_.drain(); }

  // Calls a command as window `label` and waits for its answer: {ok, value}.
  std::pair<bool, fw::Json> call(const std::string& command, fw::Json args = fw::Json::object(),
                                 const std::string& label = "main") {
    auto done = std::make_shared<std::promise<std::pair<bool, fw::Json>>>();
    auto responder = std::make_shared<fw::InvokeResponder>(
        [done](bool ok, const std::string& json_text) { done->set_value({ok, fw::Json::parse(json_text)}); });
    handle().invoke({command, std::move(args), label}, responder);
    auto f = done->get_future();
    if (f.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << command << " did not answer";
      return {false, nullptr};
    }
    return f.get();
  }

 private:
  testing_support::TempFolder folder_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>(folder_.path());
  AppLoop loop_;
};

enum class Answer { Success, Failure, Never, FailureThenSuccess };

// A page attached to one window: records every event and answers the flush events as scripted, with
// `notes_flushed` (or the command given). The script may change while the page runs; with
// `hold()` the page keeps its answers until `release()`.
class ScriptedPage {
 public:
  ScriptedPage(fw::AppHandle app, std::string label, Answer answer, std::string command = "notes_flushed")
      : app_(std::move(app)), label_(std::move(label)), command_(std::move(command)), answer_(answer) {
    channel_ = app_.inner()->attach_page(label_);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedPage() {
    stop_.store(true);
    thread_.join();
    app_.inner()->detach_page(channel_);
  }
  void set_answer(Answer answer) { answer_.store(answer); }
  void hold() { held_.store(true); }
  void release() { held_.store(false); }

  // Events seen so far, as (name, payload JSON text).
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> flush_payloads() {
    std::vector<std::string> out;
    for (auto& [name, data] : events())
      if (name.starts_with("flush-notes-")) out.push_back(data);
    return out;
  }
  // Waits until `count` flush events arrived.
  bool wait_flush_events(std::size_t count, std::chrono::milliseconds timeout = 2s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (flush_payloads().size() < count) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

 private:
  void run() {
    std::vector<std::uint64_t> pending;
    while (!stop_.load()) {
      if (auto event = channel_->pop(5ms)) {
        {
          std::lock_guard lock(mutex_);
          events_.emplace_back(event->name, event->data());
        }
        if (event->name.starts_with("flush-notes-")) pending.push_back(fw::Json::parse(event->data()).get<std::uint64_t>());
      }
      if (held_.load()) continue;
      for (auto id : pending) respond(id);
      pending.clear();
    }
  }
  void respond(std::uint64_t id) {
    // Each answer is sent once the previous one was handled, as a page awaiting its calls would.
    auto send = [&](bool success) {
      auto done = std::make_shared<std::promise<void>>();
      app_.invoke({command_, fw::Json{{"requestId", id}, {"success", success}}, label_},
                  std::make_shared<fw::InvokeResponder>([done](bool, const std::string&) { done->set_value(); }));
      done->get_future().wait_for(2s);
    };
    switch (answer_.load()) {
      case Answer::Success: send(true); break;
      case Answer::Failure: send(false); break;
      case Answer::Never: break;
      case Answer::FailureThenSuccess:
        send(false);
        send(true);
        break;
    }
  }

  fw::AppHandle app_;
  std::string label_;
  std::string command_;
  std::atomic<Answer> answer_;
  std::atomic<bool> held_{false};
  std::atomic<bool> stop_{false};
  std::shared_ptr<fw::PageChannel> channel_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace vexlo::test
