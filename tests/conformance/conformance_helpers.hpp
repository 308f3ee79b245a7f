#pragma once
// What the platform conformance tests share: waiting for what another thread reports, and a hidden
// window whose messages a thread of its own pumps. The same tests run against every backend, so they
// use only the platform headers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/input.hpp"

namespace vexlo::conformance {

// Things reported from other threads (hooks, listeners, window procedures), in arrival order.
template <typename T>
class Inbox {
 public:
  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    cv_.notify_all();
  }
  // Waits until the items satisfy `done` (the real system delivers asynchronously); gives them either
  // way, so a missing delivery fails the caller's assertion instead of hanging.
  std::vector<T> wait_for(const std::function<bool(const std::vector<T>&)>& done) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done(items_); });
    return items_;
  }
  std::vector<T> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

// A message-only window made and pumped by a thread of its own; every message it gets is recorded.
// Closing it (the destructor) ends the thread.
class PumpedWindow {
 public:
  // `on_message` runs on the window's thread for each message before the default handling (data
  // that lives only while the message is handled, such as raw input, is read there).
  explicit PumpedWindow(std::function<void(const platform::WindowMessage&)> on_message = {});
  ~PumpedWindow();
  PumpedWindow(const PumpedWindow&) = delete;
  PumpedWindow& operator=(const PumpedWindow&) = delete;

  platform::Hwnd hwnd() const { return hwnd_; }
  std::uint32_t thread_id() const { return thread_id_; }
  Inbox<platform::WindowMessage>& messages() { return messages_; }
  // Posts a marker message and waits until the window has it: whatever was posted to the window
  // before has then been delivered too.
  std::vector<platform::WindowMessage> drain();
  void record(const platform::WindowMessage& message);

 private:
  platform::Hwnd hwnd_ = 0;
  std::uint32_t thread_id_ = 0;
  Inbox<platform::WindowMessage> messages_;
  std::function<void(const platform::WindowMessage&)> on_message_;
  std::thread thread_;
};

inline constexpr std::uint32_t kDrainMarker = platform::kWmApp + 0x3F0;

std::size_t count_messages(const std::vector<platform::WindowMessage>& messages, std::uint32_t message);

}  // namespace vexlo::conformance
