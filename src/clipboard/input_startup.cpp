#include "clipboard/input_startup.hpp"

#include <memory>

#include "clipboard/mouse_hook.hpp"
#include "clipboard/win_v.hpp"

namespace vexlo {

void set_win_v_takeover_enabled(bool enabled) { WINV_TAKEOVER_ENABLED.exchange(enabled); }

void start_input_threads(const fw::AppHandle& app) {
  auto signals = std::make_shared<SignalChannel>();
  (void)set_win_v_signal_sender(signals);
  auto mouse_events = std::make_shared<MouseEventChannel>();
  (void)set_mouse_event_sender(mouse_events);
  // The hooks run whatever the settings say: the takeover flag only decides what Win+V does.
  (void)fw::spawn_named_thread("hotkey-worker", [signals, app] { run_hotkey_worker(signals, app); });
  (void)fw::spawn_named_thread("mouse-worker", [mouse_events, app] { run_mouse_worker(mouse_events, app); });
  (void)fw::spawn_named_thread("keyboard-hook", run_keyboard_hook);
  (void)fw::spawn_named_thread("mouse-hook", run_mouse_hook);
}

}  // namespace vexlo
