#include "desktop/autostart.hpp"

namespace vexlo {

// Placeholders until the registry layer exists: nothing to change, nothing failed.
bool sync_autostart(bool, bool) { return true; }
bool set_runas_admin_layer(bool) { return true; }

}  // namespace vexlo
