#pragma once
// The application's icon, drawn once as SVG and rendered to PNG sizes that ship with the UI files.
#include <optional>

#include "framework/services.hpp"

namespace vexlo {

// The icon at `size` pixels (16, 24, 32, 48, 64, 128 or 256); none when the build carries no UI
// files or no image of that size.
std::optional<fw::TrayIcon> application_icon(int size);

}  // namespace vexlo
