#pragma once
#include "framework/app.hpp"

namespace vexlo {

// Shows the panel without the focus, or hides it when it is visible; ignored within 400 ms after an
// outside click hid it (that click is what triggered this toggle).
void toggle_main_panel(const fw::AppHandle& app);

}  // namespace vexlo
