#pragma once
#include "framework/services.hpp"

namespace vexlo {

// The one handler of every registered global shortcut.
void handle_global_shortcut(const fw::Shortcut& shortcut, fw::ShortcutState state);

}  // namespace vexlo
