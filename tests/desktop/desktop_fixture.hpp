#pragma once
// A running application on a fresh simulated desktop, with AppState in a temporary folder and the
// window layer's clock replaced by one whose sleeps return at once and move its time on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/dispatch.hpp"
#include "app/scoped_test_env.hpp"
#include "core/state.hpp"
#include "desktop/desktop_clock.hpp"
#include "desktop/panel_events.hpp"
#include "framework/app.hpp"
#include "framework/app_inner.hpp"
#include "platform/sim/machine.hpp"
#include "platform/sim/windows_state.hpp"

namespace vexlo::test {

using namespace std::chrono_literals;

class FakeDesktopClock {
 public:
  FakeDesktopClock() {
    set_desktop_clock({[this] { return now.load(); },
                       [this](std::int64_t ms) {
                         {
                           std::lock_guard lock(mutex_);
                           sleeps_.push_back(ms);
                         }
                         if (ms > 0) now.fetch_add(ms);
                         // A real millisecond, so that loops on this clock (display watch) do not spin.
                         std::this_thread::sleep_for(1ms);
                       }});
  }
  ~FakeDesktopClock() { set_desktop_clock({}); }
  // The pauses asked for, without the caption-strip worker's: that worker lives for the whole test
  // program and may still be working on a request of an earlier test.
  std::vector<std::int64_t> sleeps() {
    std::lock_guard lock(mutex_);
    std::vector<std::int64_t> out;
    for (auto ms : sleeps_)
      if (ms != 120) out.push_back(ms);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
  }
  std::atomic<std::int64_t> now{1'800'000'000'000};

 private:
  std::mutex mutex_;
  std::vector<std::int64_t> sleeps_;
};

// Polls `done` for up to two seconds of real time (work that runs on threads of the program).
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

class DesktopApp {
 public:
  explicit DesktopApp(bool manage_state = true) {
    sim::reset_machine();
    reset_panel_tracking_for_tests();
    fw::AppConfig config;
    config.identifier = "test.vexlo.desktop";
    config.start_bridge = false;
    fw::Builder builder;
    builder.invoke_handler(dispatch_command);
    auto app = builder.build(config);
    EXPECT_TRUE(app.has_value());
    app_.emplace(std::move(*app));
    handle_ = app_->handle();
    if (manage_state) {
      state_ = std::make_shared<AppState>(folder_.path());
      handle_.manage(state_);
    }
    thread_ = std::thread([this] { app_->run(nullptr); });
    handle_.run_on_ui_and_wait([] {});
  }
  ~DesktopApp() {
    // Background loops of the program end at their next turn.
    if (auto state = handle_.try_state<AppState>()) state->quitting.store(true);
    handle_.exit(0);
    if (thread_.joinable()) thread_.join();
    sim::reset_machine();
  }
  const fw::AppHandle& handle() const { return handle_; }
  AppState& state() const { return *state_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  // Lets queued UI work (window events) run.
  void drain() const { handle_.run_on_ui_and_wait([] {}); }

  // Another program's window, activated by the user.
  platform::Hwnd foreign(std::uint32_t pid, platform::Rect rect = {100, 100, 900, 700}) {
    auto hwnd = sim::add_foreign_window(pid, "W" + std::to_string(pid), rect);
    EXPECT_TRUE(hwnd.has_value());
    drain();
    return hwnd.value_or(0);
  }

 private:
  testing_support::TempFolder folder_;
  std::optional<fw::App> app_;
  fw::AppHandle handle_;
  std::shared_ptr<AppState> state_;
  std::thread thread_;
};

}  // namespace vexlo::test
