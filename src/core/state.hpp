#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/settings.hpp"
#include "core/capture_state.hpp"
#include "core/kept_copies.hpp"
#include "core/notes_flush_state.hpp"
#include "core/window_types.hpp"
#include "media/preview_state.hpp"
#include "storage/database.hpp"
#include "core/updater_state.hpp"
#include "util/guarded.hpp"

namespace vexlo {

// The one shared state of the running program, registered with the framework by the setup hook.
// Every mutable part is an atomic or sits behind its own mutex; there is no lock over the whole.
// Lock order where two meet: settings_apply_lock → settings → settings file lock;
// self_write_guard → sensitive_clipboard; preview_cache_lock → preview_state; kept_copies.recording →
// db; db is never held while the clipboard is written.
struct AppState {
  std::filesystem::path data_dir;
  std::filesystem::path logs_dir;
  std::filesystem::path db_path;
  std::filesystem::path settings_path;
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();

  // The program's database connection: every user locks it for one statement or one transaction.
  Guarded<Database> db;
  // A connection that only reads, for history searches (none when it could not be opened: they use db).
  Guarded<Database> search_db;
  // Searches under way: the index's background work waits for them (a user typing comes first).
  std::atomic<int> searches_running{0};
  // Searches ended so far: once they pause, the search connection's page cache is given back.
  std::atomic<std::uint64_t> searches_done{0};
  // A search met a damaged or unreadable index file: the upkeep makes it anew.
  std::atomic<bool> search_index_damaged{false};
  // The current settings; read through copies (snapshot), never by holding the lock.
  Guarded<AppSettings> settings;

  std::atomic<std::int64_t> panel_shown_at{0};
  std::atomic<std::int64_t> panel_hidden_at{0};
  Guarded<std::optional<PanelPosition>> panel_position;
  Guarded<std::optional<FocusTarget>> focus_target;
  Guarded<std::optional<FocusTarget>> passwords_return_target;
  Guarded<std::map<std::string, PanelPosition>> window_positions;
  Guarded<PreviewState> preview_state;
  Guarded<std::optional<DragPasteSession>> drag_paste;
  Guarded<MonitorSequenceState> monitor_state;
  KeptCopies kept_copies;
  Guarded<SelfWriteGuard> self_write_guard;
  Guarded<UpdaterState> updater_state;
  Guarded<std::map<std::string, HotkeyAction>> hotkey_actions;  // by fw::Shortcut::normalized()
  Guarded<std::set<std::string>> registered_hotkeys;             // trimmed, lower-cased setting texts
  Guarded<std::optional<std::string>> pending_update_success;
  std::atomic<std::int64_t> report_cooldown{0};
  Guarded<NotesFlushState> notes_flush;
  Guarded<SensitiveClipboardMark> sensitive_clipboard;
  std::mutex settings_apply_lock;
  std::mutex preview_cache_lock;
  std::atomic<bool> pin_mode{false};
  std::atomic<bool> quitting{false};
  std::atomic<bool> session_ending{false};  // the user's session ends: the quit cannot be refused
  std::atomic<bool> panel_armed{false};
  std::atomic<bool> panel_focus_expected{false};
  std::atomic<bool> paste_hide_active{false};
  std::atomic<bool> update_dialog_ready{false};

  // Derives the three paths from the data folder.
  explicit AppState(std::filesystem::path data_folder)
      : data_dir(std::move(data_folder)),
        logs_dir(data_dir / "logs"),
        db_path(data_dir / "clipboard.db"),
        settings_path(data_dir / "settings.json") {}
};

}  // namespace vexlo
