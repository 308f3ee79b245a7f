/*
 * Gives the updater its time and its sleeps through a replaceable clock, with the real one filling
 * empty parts.
 */
#include "updater/updater_clock.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/clock.hpp"

namespace vexlo {

namespace {

std::mutex g_mutex;
UpdaterClock g_clock;

// Returns a copy so that callbacks run outside the lock; a long sleep would otherwise block other
// callers.
UpdaterClock current() {
  std::lock_guard lock(g_mutex);
  return g_clock;
}

}  // namespace

std::int64_t updater_now_ms() {
  auto clock = current();
  return clock.now_ms ? clock.now_ms() : now_unix_ms();
}

void updater_sleep_ms(std::int64_t ms) {
  auto clock = current();
  if (clock.sleep_ms) return clock.sleep_ms(ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void set_updater_clock(UpdaterClock clock) {
  std::lock_guard lock(g_mutex);
  g_clock = std::move(clock);
}

}  // namespace vexlo
