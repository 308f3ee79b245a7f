#pragma once
#include <cstdint>

#include "platform/windows.hpp"

namespace vexlo {

// Outer position of the panel after its last show (physical pixels).
struct PanelPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PanelPosition&) const = default;
};

// The window that had the focus before one of ours took it.
struct FocusTarget {
  platform::Hwnd hwnd = 0;
  std::uint32_t pid = 0;
};

}  // namespace vexlo
