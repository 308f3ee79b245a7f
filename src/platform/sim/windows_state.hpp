#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/windows.hpp"

namespace vexlo::sim {

using Json = nlohmann::json;

// One monitor, 1920×1080 at (0,0) with the taskbar's 40 px taken from the work area.
std::vector<platform::MonitorInfo> default_monitors();
// The `windows` and `cursor` keys of the machine state.
Json windows_state();
Json cursor_state();

// Sim control ops `window`, `monitors` and `cursor` (see SIM-CONTROL.md).
std::expected<Json, std::string> window_op(const Json& body);
std::expected<Json, std::string> monitors_op(const Json& body);
std::expected<Json, std::string> cursor_op(const Json& body);

// Another program opens a top-level window and the user activates it. With `reuse`, the window gets
// that handle, which must belong to a window that died (the system reuses handle values).
std::expected<platform::Hwnd, std::string> add_foreign_window(std::uint32_t pid, const std::string& title,
                                                              platform::Rect rect,
                                                              std::optional<platform::Hwnd> reuse = std::nullopt);

// Failures the real system can give, switched on by tests.
struct DesktopFaults {
  bool monitor_info = false;  // GetMonitorInfoW fails
  bool cursor_pos = false;    // GetCursorPos fails
};
void set_desktop_faults(DesktopFaults faults);

// A live message-only window (input.cpp keeps them); IsWindow answers true for those too.
bool message_window_alive(platform::Hwnd hwnd);

// Back to the defaults: no windows, one monitor, cursor in its middle, no foreground, no faults.
void reset_desktop();

}  // namespace vexlo::sim
