/*
 * Runs a hidden window on a thread of its own and records what reaches it. The window procedure
 * gets only a handle, so a mutex-guarded map leads it back to the owning object, whose record()
 * calls the callback and then fills the inbox. The constructor returns once the thread has
 * reported its handle, or 0 if creation failed. The destructor closes the window, joins the thread
 * and only then drops the map entry.
 */
#include "conformance/conformance_helpers.hpp"

#include <map>

namespace vexlo::conformance {

namespace {

constexpr char kClassName[] = "VexloConformancePumped";

std::mutex g_windows_mutex;
std::map<platform::Hwnd, PumpedWindow*> g_windows;

std::intptr_t pumped_proc(platform::Hwnd hwnd, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  PumpedWindow* window = nullptr;
  {
    std::lock_guard lock(g_windows_mutex);
    if (auto it = g_windows.find(hwnd); it != g_windows.end()) window = it->second;
  }
  // The map lock is released by now, so a callback may itself create another PumpedWindow.
  if (window) window->record(platform::WindowMessage{hwnd, message, wparam, lparam});
  if (message == platform::kWmDestroy) platform::post_quit_message(0);
  return platform::def_window_proc(hwnd, message, wparam, lparam);
}

}  // namespace

PumpedWindow::PumpedWindow(std::function<void(const platform::WindowMessage&)> on_message)
    : on_message_(std::move(on_message)) {
  static const bool registered = platform::register_window_class(kClassName, pumped_proc);
  (void)registered;
  std::mutex ready_mutex;
  std::condition_variable ready;
  bool started = false;
  thread_ = std::thread([&] {
    auto hwnd = platform::create_message_window(kClassName);
    {
      std::lock_guard lock(g_windows_mutex);
      // Entered before the constructor is let go, so messages the caller posts find this object;
      // those sent during creation are not recorded.
      if (hwnd) g_windows[*hwnd] = this;
    }
    {
      std::lock_guard lock(ready_mutex);
      hwnd_ = hwnd.value_or(0);
      thread_id_ = platform::current_thread_id();
      started = true;
    }
    ready.notify_all();
    if (!hwnd) return;
    platform::WindowMessage message;
    while (platform::get_message(message) > 0) platform::dispatch_message(message);
  });
  std::unique_lock lock(ready_mutex);
  ready.wait(lock, [&] { return started; });
}

PumpedWindow::~PumpedWindow() {
  // WM_CLOSE reaches the default procedure, which destroys the window; WM_DESTROY ends the loop.
  if (hwnd_) platform::post_message(hwnd_, platform::kWmClose);
  thread_.join();
  std::lock_guard lock(g_windows_mutex);
  g_windows.erase(hwnd_);
}

void PumpedWindow::record(const platform::WindowMessage& message) {
  if (on_message_) on_message_(message);
  messages_.push(message);
}

std::vector<platform::WindowMessage> PumpedWindow::drain() {
  static std::uintptr_t next = 1;
  // Markers of earlier drains stay in the inbox, so each call needs a new number or its wait would
  // end at once.
  std::uintptr_t marker = next++;
  platform::post_message(hwnd_, kDrainMarker, marker);
  return messages_.wait_for([&](const std::vector<platform::WindowMessage>& got) {
    for (auto& m : got)
      if (m.message == kDrainMarker && m.wparam == marker) return true;
    return false;
  });
}

std::size_t count_messages(const std::vector<platform::WindowMessage>& messages, std::uint32_t message) {
  std::size_t n = 0;
  for (auto& m : messages) n += m.message == message;
  return n;
}

}  // namespace vexlo::conformance
