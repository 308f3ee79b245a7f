#pragma once
#include "framework/app.hpp"

namespace vexlo {

// Sets the updater's auto-install flag under the updater state's lock (after every settings apply).
void set_auto_install_setting(const fw::AppHandle& app, bool value);

}  // namespace vexlo
