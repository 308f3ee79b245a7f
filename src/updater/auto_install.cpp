/*
 * Writes one updater flag, holding the lock for that statement alone.
 */
#include "updater/auto_install.hpp"

#include "core/state.hpp"

namespace vexlo {

void set_auto_install_setting(const fw::AppHandle& app, bool value) {
  app.state<AppState>()->updater_state.lock()->auto_install = value;
}

}  // namespace vexlo
