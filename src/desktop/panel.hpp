#pragma once
#include <optional>
#include <string>

#include "framework/app.hpp"

namespace vexlo {

// Shows the main panel now, taking the keyboard focus only when `focus`; `tab` is sent as "navigate".
void show_main_panel_now(const fw::AppHandle& app, bool focus, const std::optional<std::string>& tab);

}  // namespace vexlo
