#pragma once

namespace vexlo {

// Makes the Run value or the elevated log-on task match the settings; false when that failed.
bool sync_autostart(bool auto_start, bool run_as_admin);
// Sets or clears the run-as-administrator compatibility flag of the executable; false when that failed.
bool set_runas_admin_layer(bool enabled);

}  // namespace vexlo
