#include "updater/auto_install.hpp"

namespace vexlo {

// Placeholder until the updater state carries the flag: nothing to set.
void set_auto_install_setting(const fw::AppHandle&, bool) {}

}  // namespace vexlo
