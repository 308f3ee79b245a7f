#pragma once
// What a registered global shortcut does: toggle the panel, open a view, or start a quick paste.
#include "core/capture_state.hpp"
#include "framework/app.hpp"

namespace vexlo {

// Runs the action; a quick paste goes to a thread of its own and is not waited for. Window failures
// are dropped.
void run_hotkey_action(const fw::AppHandle& app, const HotkeyAction& action);

}  // namespace vexlo
