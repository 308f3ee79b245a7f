#pragma once
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/windows.hpp"

namespace vexlo::sim {

using Json = nlohmann::json;

// One monitor, 1920×1080 at (0,0) with the taskbar's 40 px taken from the work area.
std::vector<platform::MonitorInfo> default_monitors();
// The `windows` key of the machine state.
Json windows_state();

}  // namespace vexlo::sim
