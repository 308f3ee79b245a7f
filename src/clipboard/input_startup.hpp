#pragma once
// What start-up hands the hotkey and hook side of the clipboard engine.
#include <expected>
#include <string>

#include "core/settings.hpp"
#include "framework/app.hpp"

namespace vexlo {

// Registers the shortcuts of the settings; not strict: failures are logged one by one.
std::expected<void, std::string> register_hotkeys(const fw::AppHandle& app, const AppSettings& settings, bool strict);
// WIN_V_TAKEOVER_ENABLED, read by the keyboard hook.
void set_win_v_takeover_enabled(bool enabled);
// Creates the Win+V and mouse channels and starts "hotkey-worker", "mouse-worker", "keyboard-hook" and
// "mouse-hook".
void start_input_threads(const fw::AppHandle& app);

}  // namespace vexlo
