#pragma once
// The updater's shared bookkeeping: one value behind the `updater_state` mutex of AppState, plus the
// process-wide flags that must be read without that mutex. Nothing else is locked while it is held.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vexlo {

// The update offered by the last successful check.
struct PendingUpdate {
  std::string version;
  std::optional<std::string> release_date;
  std::optional<std::string> release_notes;
};

struct UpdaterState {
  std::optional<PendingUpdate> pending;
  std::optional<std::filesystem::path> downloaded_path;  // verified installer waiting to be installed
  std::optional<std::string> signature;                  // manifest signature field of that installer
  std::optional<std::string> offered_version;
  std::int64_t next_check_at = 0;  // Unix ms; 0: no background check planned
  bool check_running = false;
  bool manual = false;
  bool install_after_download = false;
  bool auto_mode = false;
  bool install_running = false;
  bool auto_install = false;  // mirror of the autoInstallUpdate setting, kept by the settings apply
};

// One package download at a time (taken by compare-and-swap, given back by storing false).
inline std::atomic<bool> g_update_download_running{false};
// One installation at a time.
inline std::atomic<bool> g_update_install_in_progress{false};
// The earlier-edition warning is logged once per process.
inline std::atomic<bool> g_update_legacy_warning_logged{false};

}  // namespace vexlo
