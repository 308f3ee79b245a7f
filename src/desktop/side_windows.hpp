#pragma once
// The diagnostics and password manager windows: building, placing and showing them.
#include <expected>
#include <string>

#include "framework/app.hpp"

namespace vexlo {

// Hides the panel and shows the diagnostics window, building it with up to three attempts 500 ms apart.
// An existing window also gets a fresh "diagnostics:report". Error: the last build failure's text.
std::expected<void, std::string> show_diagnostics_window(const fw::AppHandle& app);
// A visible window is only kept on screen; otherwise it goes to its remembered position, or the middle
// of the work area under the cursor.
void place_utility_window(const fw::AppHandle& app, const fw::Window& window);
void on_diagnostics_page_load(const fw::AppHandle& app, const fw::WindowEvent& event);
// Records where the focus goes back to, hides the panel and shows the password manager.
void show_passwords_window(const fw::AppHandle& app);

}  // namespace vexlo
