#pragma once
#include "framework/app.hpp"

namespace vexlo {

// The one way to quit (tray, quit_app, held-back exit requests): asks the existing windows among main,
// notes, preview and diagnostics to save their notes and, on a thread of its own, waits for them. When
// all saved, sets `quitting` and exits with code 0; otherwise logs the reason and shows the panel on the
// notes tab. Returns at once; a quit asked while a flush runs is dropped.
void begin_quit_flow(const fw::AppHandle& app);

// The user's session may end (the system asks; another program may still cancel it): the windows save
// their notes, and nothing ends.
void save_notes_for_session_end(const fw::AppHandle& app);

// The session ends: the quit runs in its must-end form, ending the program whatever the windows answer
// (after the answers to a flush still running, or to a new one).
void end_for_session_end(const fw::AppHandle& app);

// Quitting is confirmed: sets `quitting` (so the exit request passes without another flush) and asks
// the event loop to end with code 0.
void exit_after_quit_confirmed(const fw::AppHandle& app);

}  // namespace vexlo
