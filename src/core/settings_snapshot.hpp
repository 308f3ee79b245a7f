#pragma once
// How the rest of the program reads the current settings and tells the windows that something changed.
#include <string_view>

#include "core/settings.hpp"
#include "framework/app.hpp"

namespace vexlo {

struct AppState;

// A copy of the current settings, taken under the settings lock (which is never lent out).
AppSettings snapshot_settings(const AppState& state);

// Emits `name` with a null payload to every window; a refused name or a failed delivery is dropped.
void emit_signal_event(const fw::AppHandle& app, std::string_view name);

}  // namespace vexlo
