#pragma once
// The clipboard application with the low-level mouse hook installed and the mouse worker's steps run
// on the test thread: each simulated mouse event is handled before the call returns.
#include "clipboard/drag_paste.hpp"
#include "clipboard/mouse_hook.hpp"
#include "clipboard_fixture.hpp"
#include "platform/process.hpp"

namespace vexlo::test {

class MouseApp : public ClipboardApp {
 protected:
  void SetUp() override {
    ClipboardApp::SetUp();
    reset_mouse_event_sender_for_tests();
    channel_ = std::make_shared<MouseEventChannel>();
    ASSERT_TRUE(set_mouse_event_sender(channel_));
    hook_ = platform::set_mouse_hook(mouse_hook_proc);
    ASSERT_TRUE(main_->show());
    panel_ = *window_rect(main_->native_handle());
  }
  void TearDown() override {
    platform::unhook_mouse_hook(hook_);
    reset_mouse_event_sender_for_tests();
    DRAG_TRACKING.store(false);
    LEFT_BUTTON_DOWN.store(false);
    MOUSE_MOVE_PENDING.store(false);
    for (auto hwnd : windows_) platform::destroy_window(hwnd);
    ClipboardApp::TearDown();
  }
  // The user's mouse, then whatever the hook queued, handled as the worker would.
  void mouse(std::uint32_t message, std::int32_t x, std::int32_t y) {
    sim::user_mouse(message, x, y);
    while (auto event = channel_->try_recv()) handle_mouse_event(app(), *event);
  }
  platform::Hwnd add_window(std::uint32_t pid, platform::Rect rect) {
    platform::WindowInfo info;
    info.pid = pid;
    info.title = "W";
    info.visible = true;
    info.rect = rect;
    auto hwnd = platform::create_window(info);
    windows_.push_back(hwnd);
    return hwnd;
  }
  bool panel_visible() { return *main_->is_visible(); }

  std::shared_ptr<MouseEventChannel> channel_;
  std::uint64_t hook_ = 0;
  platform::Rect panel_;
  std::vector<platform::Hwnd> windows_;
};

}  // namespace vexlo::test
