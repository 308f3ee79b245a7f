#pragma once
// Building the main panel window, and the display watch that pulls our windows back on screen after
// monitors were added, removed or rearranged.
#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "framework/app.hpp"

namespace vexlo {

// Builds "main" hidden and not focusable, with its event handler; the framework's error on failure.
std::expected<fw::WindowPtr, std::string> create_main_window(const fw::AppHandle& app);

struct DisplayTopology {
  std::int32_t monitor_count = 0;
  std::int32_t virtual_left = 0;
  std::int32_t virtual_top = 0;
  std::int32_t virtual_width = 0;
  std::int32_t virtual_height = 0;
  bool operator==(const DisplayTopology&) const = default;
};
DisplayTopology read_display_topology();

// The body of "display-watch": every 2 s, after a topology change, keeps every window on screen.
void run_display_watch(const fw::AppHandle& app);
// One check against `last` (updated); the number of windows moved.
int display_watch_pass(const fw::AppHandle& app, DisplayTopology& last);

// Every window of the program by label.
std::map<std::string, fw::WindowPtr> collect_webview_windows(const fw::AppHandle& app);

}  // namespace vexlo
