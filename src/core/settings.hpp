#pragma once
// The settings record and its file, settings.json in the data folder.
//
// Lock order: whoever holds the settings record's mutex (AppState) may call save_settings_file, which
// takes the settings file lock inside; nothing takes them the other way round.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexlo {

// The build's update source, set together with the release key; empty when the build has none.
std::string default_update_url();
inline constexpr std::int64_t kCurrentSettingsVersion = 2;

// Every user setting. A default-constructed record holds the defaults. JSON keys are the camelCase
// forms of the member names, written in member order.
struct AppSettings {
  std::string hotkey = "Alt+V";
  std::string clipboard_hotkey = "Alt+1";
  std::string snippets_hotkey = "Alt+3";
  std::string favorites_hotkey = "Alt+2";
  std::string notes_hotkey = "Alt+4";
  std::string passwords_hotkey = "Alt+5";
  bool quick_paste_enabled = true;
  std::vector<std::string> quick_paste_hotkeys = {"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5"};
  std::vector<std::string> pinned_paste_hotkeys = {"Ctrl+Alt+1", "Ctrl+Alt+2", "Ctrl+Alt+3"};
  std::string summon_position = "cursor";  // cursor | center | remember
  std::int64_t max_items = 500;            // 100..10000
  std::int64_t retain_days = 60;           // 1..3650
  std::string theme = "system";            // system | light | dark | mint | paper | morandi | night | sakura
  bool auto_start = false;
  bool run_as_admin = false;
  std::string update_url = default_update_url();  // empty or https
  bool auto_update_check = true;                            // always true while auto_install_update is
  std::string update_check_interval = "daily";              // daily | weekly | monthly
  bool auto_install_update = false;
  std::string skipped_update_version;
  std::int64_t last_update_check_at = 0;  // Unix ms
  bool win_v_takeover = false;
  std::int64_t max_pinned_items = 3;  // 1..20
  double window_bg_opacity = 92.0;    // 20..100
  double notes_line_height = 1.35;    // 1..2
  bool protect_pinned_favorite_files = true;
  bool confirm_delete_enabled = true;
  std::string cursor_anchor = "topLeft";  // topLeft | bottomLeft
  std::int64_t preview_win_width = 480;   // 480..1600
  std::int64_t preview_win_height = 360;  // 360..1200
  std::int64_t preview_font_size = 13;    // 10..24
  // Consolas | Cascadia Mono | Courier New | Lucida Console | Microsoft YaHei | SimSun
  std::string preview_font_family = "Consolas";
  double preview_line_height = 1.65;  // 1.2..2.2
  bool preview_default_wrap = true;
  std::optional<std::int64_t> settings_version = kCurrentSettingsVersion;  // absent: key left out

  bool operator==(const AppSettings&) const = default;
};

AppSettings default_settings();
AppSettings clone_settings(const AppSettings& settings);

// Builds a record from a JSON object over `base`: a key is taken only when its JSON kind and value fit
// (text; one of the accepted choices; true/false; integer, with fractions cut and booleans as 1/0; finite
// number; list of texts element by element, keeping the base's length); everything else keeps the base's
// value. Ranged values are then clamped, autoUpdateCheck is forced on by autoInstallUpdate, and
// settingsVersion is the JSON's (0 when it has none). A non-object counts as an empty object.
AppSettings merge_settings_json(const nlohmann::json& json, const AppSettings& base);
// A JSON object that names at least one settings key: a settings file of this program or of an earlier
// edition, as opposed to another program's file of the same name.
bool is_settings_document(const nlohmann::json& json);

// "<data folder>/settings.json".
std::filesystem::path settings_file_path(const std::filesystem::path& data_dir);

// Reads the settings file; never fails. A missing or unreadable file gives the defaults; a file that is
// not JSON (or is unreasonably large) is renamed to "settings.corrupt-<unix ms>" and gives the defaults;
// files of the first layout get their hotkeys migrated, and a non-https updateUrl is reset; both rewrite
// the file.
AppSettings load_settings(const std::filesystem::path& path);
// The same, with `unusable_file` in place of the defaults whenever the file gives no record (missing,
// unreadable, too large, not a JSON object): a save builds on the record in memory then, so one bad
// read cannot reset the other settings.
AppSettings load_settings(const std::filesystem::path& path, const AppSettings& unusable_file);

// Replaces the file through "settings.json.tmp" (written, synced, renamed) under the settings file lock.
// Errors: "写入设置失败: …" or "保存设置失败: …".
std::expected<void, std::string> save_settings_file(const std::filesystem::path& path, const AppSettings& settings);

// The record as the UI receives it: camelCase keys in record order; settingsVersion only when present.
nlohmann::ordered_json settings_to_json(const AppSettings& settings);

// The exact bytes of the settings file: two-space indentation, one list element per line, reals with a
// decimal point, no final line feed.
std::expected<std::string, std::string> settings_file_text(const AppSettings& settings);

}  // namespace vexlo
