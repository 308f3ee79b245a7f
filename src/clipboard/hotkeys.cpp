#include "clipboard/hotkeys.hpp"

namespace vexlo {

void handle_global_shortcut(const fw::Shortcut&, fw::ShortcutState) {}

}  // namespace vexlo
