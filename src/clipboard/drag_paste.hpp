#pragma once
// Drag-paste: a press on an entry of the panel arms a session; the mouse worker follows the pointer,
// reports the drag to the panel ("drag-paste-state") and, at a release outside the panel, a paste
// thread writes the entry and types Ctrl+V into the window under the pointer.
#include <atomic>
#include <cstdint>
#include <functional>

#include "core/command.hpp"
#include "core/state.hpp"
#include "framework/app.hpp"

namespace vexlo {

// Numbers the sessions, so that a late expiry never ends a newer one.
extern std::atomic<std::uint64_t> DRAG_SESSION_COUNTER;

struct DragPasteState {
  bool active = false;
  bool dragging = false;
  bool outside = false;
};

// "drag-paste-state" to the panel only; a failed delivery is dropped.
void emit_drag_paste_state(const fw::AppHandle& app, const DragPasteState& state);
// A pointer move or left-button release handed over by the mouse worker, with the left button's state
// at that event.
void track_drag_paste(const fw::AppHandle& app, std::uint32_t message, std::int32_t x, std::int32_t y,
                      bool left_down);
// Body of the paste thread started by a release outside the panel.
void run_drag_paste(const fw::AppHandle& app, const DragPasteSession& session, std::int32_t x, std::int32_t y);
// Body of the timer thread: ends the session 30 s after it began, unless another one replaced it.
void expire_drag_session(const fw::AppHandle& app, std::uint64_t session_id);
// Ends any session without an event (all data cleared).
void drop_drag_paste_session(AppState& state);

// How the timer thread waits; tests replace the 30-second sleep.
void set_drag_expiry_wait(std::function<void(std::uint64_t session_id)> wait);

namespace clipboard_commands {

CommandResult begin_drag_paste(const CommandContext& context, const CommandArgs& args);

}  // namespace clipboard_commands
}  // namespace vexlo
