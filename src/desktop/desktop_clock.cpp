/*
 * Keeps one replaceable clock behind a mutex; callers take a shared reference under the lock and
 * use it after unlocking.
 */
#include "desktop/desktop_clock.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "core/clock.hpp"

namespace vexlo {
namespace {

std::mutex g_mutex;
std::shared_ptr<const DesktopClock> g_clock = std::make_shared<DesktopClock>();

std::shared_ptr<const DesktopClock> current() {
  std::lock_guard lock(g_mutex);
  return g_clock;
}

}  // namespace

std::int64_t desktop_now_ms() {
  auto clock = current();
  return clock->now_ms ? clock->now_ms() : now_unix_ms();
}

void desktop_sleep_ms(std::int64_t ms) {
  // The local reference keeps this clock alive through the sleep even if set_desktop_clock
  // replaces it, and the replacement need not wait for the sleeper.
  auto clock = current();
  if (clock->sleep_ms) {
    clock->sleep_ms(ms);
  } else if (ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void set_desktop_clock(DesktopClock clock) {
  std::lock_guard lock(g_mutex);
  g_clock = std::make_shared<const DesktopClock>(std::move(clock));
}

}  // namespace vexlo
