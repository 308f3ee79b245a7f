#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexlo::fw {

using Json = nlohmann::json;

// Exit code with which the framework asks for its own restart.
inline constexpr int kRestartExitCode = 2147483647;

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// How a window is built (the window table of the desktop layer fills this in).
struct WindowConfig {
  std::string label;
  std::string url;  // relative to the UI root, e.g. "index.html#/notes-window"
  std::string title;
  LogicalSize size{800, 600};
  std::optional<LogicalSize> min_size;
  std::optional<PhysicalPosition> position;  // absent: centred on the primary monitor
  bool visible = true;
  bool focused = true;  // takes the focus when shown
  bool focusable = true;
  bool decorations = true;
  bool resizable = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool always_on_bottom = false;
  std::optional<Rgba> background_color;  // window and webview; absent: the framework's default
};

enum class WindowEventKind { Moved, Resized, Focused, CloseRequested, Destroyed, PageLoad };

struct WindowEvent {
  WindowEventKind kind;
  PhysicalPosition position;  // Moved
  PhysicalSize size;          // Resized
  bool focused = false;       // Focused
  // CloseRequested: call to keep the window open.
  std::function<void()> prevent_close;
};

// SessionQuery: the user's session may end soon (log-off, shutdown), and another program may still cancel
// that: save what can be saved, end nothing. SessionEnd: the session ends; the exit follows within a few
// seconds whatever the handler does.
enum class RunEventKind { Ready, ExitRequested, Exit, SessionQuery, SessionEnd };

struct RunEvent {
  RunEventKind kind;
  std::optional<int> code;            // ExitRequested: the code asked for (none: last window closed)
  std::function<void()> prevent_exit;  // ExitRequested only
};

// URI scheme request as the webview hands it over (path after the scheme's host, with its query).
struct SchemeRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string window_label;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

}  // namespace vexlo::fw
