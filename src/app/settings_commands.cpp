/*
 * Turns a JSON patch into a checked, saved and applied settings record. apply_settings_patch does
 * the work for both the save and the reset command: it merges, validates, registers the shortcuts,
 * writes the file together with the shared record, and only then touches history, autostart and
 * elevation. A failure before the save puts the old shortcuts back, while a failed elevation step
 * goes through apply_settings, which restores the previous record. The settings lock is held only
 * briefly, whereas the apply lock spans the whole run.
 */
#include "app/settings_commands.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/settings_snapshot.hpp"
#include "core/state.hpp"
#include "clipboard/hotkeys.hpp"
#include "clipboard/input_startup.hpp"
#include "desktop/autostart.hpp"
#include "desktop/elevation.hpp"
#include "desktop/panel_events.hpp"
#include "desktop/process_paths.hpp"
#include "storage/retention.hpp"
#include "updater/auto_install.hpp"
#include "updater/startup.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace vexlo {
namespace {

// Marks a text written for the user: "x" becomes "BusinessError: x".
std::string user_error(std::string_view message) { return "BusinessError: " + std::string(message); }

// Empty stays empty; anything else must be a complete https address. Gives the trimmed address.
std::expected<std::string, std::string> check_update_url(const std::string& url) {
  std::string trimmed = trim_white_space(url);
  if (trimmed.empty()) return trimmed;
  if (trimmed.size() < 8 || ascii_lower(std::string_view(trimmed).substr(0, 8)) != "https://")
    return std::unexpected(
        user_error("更新地址需使用 HTTPS，请改用 https:// 地址（明文 HTTP 下校验值与安装包可被同时替换）"));
  if (!parse_url(trimmed))
    return std::unexpected(user_error("更新地址格式无效，请填写完整地址（如 https://example.com/updates/）"));
  return trimmed;
}

// The same text for two shortcuts (blanks around and ASCII letter case aside) is refused before any
// registration; the global-shortcut service catches the same keys written differently later.
std::expected<void, std::string> check_shortcut_texts(const AppSettings& settings) {
  // Holds pointers into `settings`, not copies, so the list must not outlive the call.
  std::vector<std::pair<std::string, const std::string*>> labelled = {
      {"面板快捷键", &settings.hotkey},         {"剪贴板快捷键", &settings.clipboard_hotkey},
      {"常用语快捷键", &settings.snippets_hotkey}, {"收藏快捷键", &settings.favorites_hotkey},
      {"便签快捷键", &settings.notes_hotkey},     {"密码库快捷键", &settings.passwords_hotkey},
  };
  for (std::size_t i = 0; i < settings.quick_paste_hotkeys.size(); ++i)
    labelled.emplace_back(fmt::format("快速粘贴第 {} 条", i + 1), &settings.quick_paste_hotkeys[i]);
  for (std::size_t i = 0; i < settings.pinned_paste_hotkeys.size(); ++i)
    labelled.emplace_back(fmt::format("置顶粘贴第 {} 条", i + 1), &settings.pinned_paste_hotkeys[i]);

  std::vector<std::pair<std::string, std::string>> seen;  // label, comparable text
  for (const auto& [label, text] : labelled) {
    // " Ctrl+Shift+V" and "ctrl+shift+v" give the same key here, but "Shift+Ctrl+V" stays
    // different.
    std::string key = ascii_lower(trim_white_space(*text));
    // An empty shortcut never conflicts, so several may be left blank.
    if (key.empty()) continue;
    for (const auto& [earlier_label, earlier_key] : seen) {
      if (earlier_key == key)
        return std::unexpected(user_error(fmt::format("快捷键冲突：{} 与 {} 都使用了 {}", earlier_label, label, *text)));
    }
    seen.emplace_back(label, std::move(key));
  }
  return {};
}

EventEmitter app_emitter(const fw::AppHandle& app) {
  return [app](const std::string& name, const nlohmann::json& payload) { (void)app.emit(name, payload); };
}

// Failure is logged and not returned: the new limit is already saved by then, and the apply goes
// on.
void apply_history_limit(const fw::AppHandle& app, AppState& state, std::int64_t limit) {
  std::expected<std::int64_t, std::string> removed;
  {
    // The database lock ends with this block, before the logging and the event, so listeners that
    // read the history are not held up by it.
    auto db = state.db.lock();
    removed = trim_history_count(*db, limit);
  }
  if (!removed) {
    write_log(LogLevel::Warn, fmt::format("[history] 上限调整后裁剪失败: {}", removed.error()));
  } else if (*removed > 0) {
    write_log(LogLevel::Info, fmt::format("[history] 上限调整为 {} 条，已清理最旧的 {} 条", limit, *removed));
    emit_signal_event(app, "clipboard-cleaned");
  }
}

// Sets the size before placing the window, so the position is worked out for the new size.
void resize_open_preview(const fw::AppHandle& app, const AppSettings& settings) {
  auto preview = app.get_window("preview");
  if (!preview) return;
  (void)preview->set_size(fw::LogicalSize{static_cast<double>(settings.preview_win_width),
                                          static_cast<double>(settings.preview_win_height)});
  (void)place_side_window(app, "preview");
}

// What the autostart and elevation step decided.
enum class ElevationOutcome { Applied, Relaunched };

// Runs after the new record is saved. Turning elevation on in a plain process leaves autostart
// alone and ends in Relaunched; in an elevated process it syncs autostart, writes the
// compatibility layer and gives Applied. Turning it off syncs autostart and removes the layer, but
// the running process keeps its rights until it ends.
std::expected<ElevationOutcome, std::string> apply_autostart_and_elevation(const fw::AppHandle& app,
                                                                          const AppSettings& next,
                                                                          const AppSettings& previous) {
  bool elevate = next.run_as_admin;
  // A copy that is about to be replaced by an elevated one leaves the autostart entries to that copy.
  if (!(elevate && !is_process_elevated()) &&
      (next.auto_start != previous.auto_start || elevate != previous.run_as_admin)) {
    if (!sync_autostart(next.auto_start, elevate))
      return std::unexpected(user_error("更新开机自启设置失败，请检查计划任务与注册表权限"));
  }
  if (elevate == previous.run_as_admin) return ElevationOutcome::Applied;
  if (!elevate) {
    if (!set_runas_admin_layer(false)) return std::unexpected(user_error("移除系统兼容标记失败，请检查注册表权限"));
    return ElevationOutcome::Applied;
  }
  if (!is_user_admin())
    return std::unexpected(
        user_error("当前 Windows 账户不是管理员账户：以管理员运行需要切换到其他账户，暂不支持"));
  // The layer is not written on this path: the elevated copy loads the saved record at its start,
  // and its setup syncs both autostart and layer.
  if (!is_process_elevated()) {
    if (auto relaunched = relaunch_as_admin(app); !relaunched)
      return std::unexpected(user_error(fmt::format("已取消管理员重启：{}", relaunched.error())));
    return ElevationOutcome::Relaunched;
  }
  if (!set_runas_admin_layer(true))
    return std::unexpected(user_error("写入系统兼容标记失败，无法保证下次启动以管理员运行"));
  return ElevationOutcome::Applied;
}

}  // namespace

std::expected<std::int64_t, std::string> trim_history_count(Database& db, std::int64_t limit) {
  auto removed = trim_history_to_max(db, limit);
  if (!removed) return std::unexpected(removed.error());
  return static_cast<std::int64_t>(removed->size());
}

std::expected<AppSettings, std::string> apply_settings_patch(const fw::AppHandle& app, const Json& patch) {
  auto& state = *app.state<AppState>();
  // Held to the end, including the rollback, so apply_settings runs under it and must not lock it
  // again.
  std::lock_guard apply_lock(state.settings_apply_lock);
  AppSettings previous = snapshot_settings(state);
  if (!patch.is_object()) return std::unexpected(user_error("设置参数必须是对象"));

  AppSettings base = load_settings(state.settings_path, previous);
  AppSettings next = merge_settings_json(patch, base);
  // These two belong to the updater, so a patch cannot change them; a reset to defaults would
  // otherwise clear them.
  next.skipped_update_version = base.skipped_update_version;
  next.last_update_check_at = base.last_update_check_at;
  next.settings_version = kCurrentSettingsVersion;

  auto url = check_update_url(next.update_url);
  if (!url) return std::unexpected(url.error());
  next.update_url = *url;
  if (auto distinct = check_shortcut_texts(next); !distinct) return std::unexpected(distinct.error());

  // Comes before the save, so a shortcut that cannot be registered leaves file and shared record
  // untouched.
  if (auto registered = register_hotkeys(app, next, true); !registered) {
    (void)register_hotkeys(app, previous, false);
    return std::unexpected(registered.error());
  }

  std::expected<void, std::string> saved;
  {
    auto current = state.settings.lock();
    // The updater may have changed both values since the file was read, so they are taken again
    // under the lock. The later check time wins: 500 in memory against 300 in `next` gives 500.
    next.last_update_check_at = std::max(current->last_update_check_at, next.last_update_check_at);
    next.skipped_update_version = current->skipped_update_version;
    saved = save_settings_file(state.settings_path, next);
    // The shared record changes only once the file is written, and under the same lock, so a
    // failed save leaves memory as it was.
    if (saved) *current = clone_settings(next);
  }
  if (!saved) {
    // Registered after the settings lock is released: the registration waits for the UI thread,
    // which may itself be waiting to read the settings.
    (void)register_hotkeys(app, previous, false);
    return std::unexpected(saved.error());
  }

  // From here on the new record is stored, and undoing it means applying `previous` again.
  if (next.max_items != previous.max_items) apply_history_limit(app, state, next.max_items);
  set_win_v_takeover_enabled(next.win_v_takeover);
  set_auto_install_setting(app, next.auto_install_update);

  auto elevation = apply_autostart_and_elevation(app, next, previous);
  if (!elevation) {
    // Restores settings only; history entries trimmed above do not come back.
    apply_settings(app, previous);
    return std::unexpected(elevation.error());
  }
  if (*elevation == ElevationOutcome::Relaunched) {
    // Set directly, so handle_run_event lets the exit request pass instead of holding it back for
    // a notes flush.
    state.quitting.store(true);
    exit_app(app, 0);
    return next;
  }

  resize_open_preview(app, next);
  emit_signal_event(app, "settings-changed");
  // The mutex is handed over along with the connection; no database lock is held here.
  if (next.retain_days != previous.retain_days)
    (void)purge_expired_history(state.db.raw_mutex(), state.db.unsafe_value(), next.retain_days, app_emitter(app));
  // Only switching auto-install on starts a check at once; saving with it already on does not.
  if (next.auto_install_update && !previous.auto_install_update && !next.update_url.empty() && !detect_portable_mode())
    start_update_check(app, false);
  return next;
}

void apply_settings(const fw::AppHandle& app, const AppSettings& settings) {
  auto& state = *app.state<AppState>();
  {
    // This lock must end before the shortcuts are registered, for the same reason as in
    // apply_settings_patch.
    auto current = state.settings.lock();
    AppSettings copy = clone_settings(settings);
    // A check made since `settings` was copied must not be forgotten, so the later time is kept.
    copy.last_update_check_at = std::max(copy.last_update_check_at, current->last_update_check_at);
    (void)save_settings_file(state.settings_path, copy);
    *current = std::move(copy);
  }
  (void)register_hotkeys(app, settings, false);
  set_auto_install_setting(app, settings.auto_install_update);
  set_win_v_takeover_enabled(settings.win_v_takeover);
  (void)set_runas_admin_layer(settings.run_as_admin);
  (void)sync_autostart(settings.auto_start, settings.run_as_admin);
  emit_signal_event(app, "settings-changed");
}

}  // namespace vexlo

namespace vexlo::settings_commands {

namespace {
CommandResult answer(std::expected<AppSettings, std::string> applied) {
  if (!applied) return std::unexpected(std::move(applied.error()));
  return settings_to_json(*applied);
}
}  // namespace

CommandResult get_settings(const CommandContext& context, const CommandArgs&) {
  return settings_to_json(snapshot_settings(*context.app.state<AppState>()));
}

CommandResult save_settings(const CommandContext& context, const CommandArgs& args) {
  return answer(apply_settings_patch(context.app, args.json("settings")));
}

// Sends the full default record as a patch, so a reset passes the same checks, side effects and
// rollback as a save. A default history limit below the current one therefore trims the history.
CommandResult reset_all_settings(const CommandContext& context, const CommandArgs&) {
  return answer(apply_settings_patch(context.app, Json(settings_to_json(default_settings()))));
}

}  // namespace vexlo::settings_commands
