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
#include "support/running_app.hpp"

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
  explicit DesktopApp(bool manage_state = true)
      : state_(manage_state ? std::make_shared<AppState>(folder_.path()) : nullptr),
        loop_(dispatching_builder(), test_app_config("test.vexlo.desktop"), nullptr, [this](const fw::AppHandle& app) {
          if (state_) app.manage(state_);
        }) {}
  const fw::AppHandle& handle() const { return loop_.handle(); }
  AppState& state() const { return *state_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  // Lets queued UI work (window events) run.
  void drain() const { loop_.drain(); }

  // Another program's window, activated by the user.
  platform::Hwnd foreign(std::uint32_t pid, platform::Rect rect = {100, 100, 900, 700}) {
    auto hwnd = sim::add_foreign_window(pid, "W" + std::to_string(pid), rect);
    EXPECT_TRUE(hwnd.has_value());
    drain();
    return hwnd.value_or(0);
  }

 private:
  // The simulated machine is fresh before anything is built on it, and again once the loop ended.
  struct FreshMachine {
    FreshMachine() {
      sim::reset_machine();
      reset_panel_tracking_for_tests();
    }
    ~FreshMachine() { sim::reset_machine(); }
  };

  FreshMachine fresh_;
  testing_support::TempFolder folder_;
  std::shared_ptr<AppState> state_;
  AppLoop loop_;
};

}  // namespace vexlo::test
