#pragma once
// The program's five top-level windows: how each is built, the virtual-machine check that turns
// transparency off, and detaching the notes editor into the notes window.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace vexlo {

// One row of the window table (sizes in logical pixels).
struct WindowSpec {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  double width, height;
  double min_width, min_height;
  bool taskbar;
  bool always_on_top;
  bool takes_focus;
};

inline constexpr WindowSpec kMainWindowSpec{"main", "index.html", "Vexlo", 420, 640, 400, 420, false, true, false};
inline constexpr WindowSpec kNotesWindowSpec{"notes", "index.html#/notes-window", "便签", 520, 640, 400, 420,
                                             true, false, true};
inline constexpr WindowSpec kPasswordsWindowSpec{
    "passwords", "index.html?window=passwords#/passwords-window", "密码管理器", 520, 640, 420, 480, true, false, true};
inline constexpr WindowSpec kDiagnosticsWindowSpec{
    "diagnostics", "index.html?window=diagnostics#/diagnostics", "诊断恢复", 540, 700, 420, 500, true, false, true};
// The preview's size comes from the settings (previewWinWidth × previewWinHeight).
inline constexpr WindowSpec kPreviewWindowSpec{"preview", "index.html#/text-viewer", "预览", 480, 360, 480, 360,
                                               true, true, false};

// A builder with the framework's defaults for that label and URL.
fw::WindowConfig new_window_builder(std::string_view label, std::string_view url);
// The complete build of a window of the table: title, sizes and the attributes every window shares
// (resizable, hidden, undecorated, not at the bottom, transparent with the background 22, 22, 26 at
// alpha 0, or opaque at alpha 255 on a virtual machine). `size` overrides the inner size (preview).
fw::WindowConfig window_config(const WindowSpec& layout, bool virtual_machine,
                               std::optional<fw::LogicalSize> size = std::nullopt);

// Reads the firmware strings each time; see is_virtual_machine_from.
bool is_virtual_machine();
// Microsoft + "virtual machine", or any of the known hypervisor names (ASCII letters compared without case).
bool is_virtual_machine_from(std::string_view manufacturer, std::string_view product, std::string_view bios_version);

}  // namespace vexlo
