/*
 * Brings the program from an empty process to a running one. Data folder and log come first so
 * that later failures can be recorded, then settings, then the database, which is migrated and
 * trimmed while only this thread knows it. After that the connection moves into the shared state,
 * which is handed to the framework before windows, tray and hotkeys are made. The background
 * threads start near the end because they work on that state. Only a database or main window
 * failure stops the start; other problems are logged or ignored.
 */
#include "app/setup.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "core/app_slot.hpp"
#include "core/clock.hpp"
#include "app/data_dir.hpp"
#include "app/fatal_hook.hpp"
#include "app/start_guard.hpp"
#include "core/log.hpp"
#include "core/settings.hpp"
#include "core/state.hpp"
#include "app/tray.hpp"
#include "clipboard/history_commands.hpp"
#include "clipboard/input_startup.hpp"
#include "clipboard/kept_copies.hpp"
#include "clipboard/startup.hpp"
#include "desktop/autostart.hpp"
#include "desktop/desktop_clock.hpp"
#include "desktop/main_window.hpp"
#include "desktop/panel.hpp"
#include "desktop/process_paths.hpp"
#include "legacy/cleanup.hpp"
#include "legacy/startup_migration.hpp"
#include "notes/media_maintenance.hpp"
#include "util/problem_report.hpp"
#include "platform/process.hpp"
#include "storage/preview_cache.hpp"
#include "storage/retention.hpp"
#include "storage/schema.hpp"
#include "util/path_text.hpp"
#include "storage/search_warmup.hpp"
#include "storage/upkeep.hpp"
#include "updater/startup.hpp"
#include "util/json_parse.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Best effort: a missing folder ends the loop at once, and a file that cannot be removed is
// skipped.
void empty_preview_cache(const fs::path& data_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(data_dir / kPreviewCacheFolder, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status does not follow links, so a link to a folder counts as an entry to remove,
    // and only the link itself goes.
    std::error_code entry_ec;
    // Files only: a sub-folder is an entry that cannot be deleted as a file.
    if (fs::is_directory(it->symlink_status(entry_ec))) continue;
    fs::remove(it->path(), entry_ec);
  }
}

// A pending-update record left by the installer of the version now running.
void announce_completed_update(const fw::AppHandle& app, AppState& state) {
  auto path = state.data_dir / "pending-update-install.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::error_code ec;
  // Removed before the content is looked at, so a malformed or outdated record is dropped too and
  // a good one is not announced again at the next start.
  fs::remove(path, ec);
  auto json = parse_json(text);
  if (json.is_discarded() || !json.is_object()) return;
  auto version = json.find("version");
  if (version == json.end() || !version->is_string()) return;
  std::string v = version->get<std::string>();
  // A record for another version means the update it describes is not the one running, so nothing
  // is announced.
  if (compare_with_current_version(v) != 0) return;
  write_log(LogLevel::Info, fmt::format("[updater] 更新成功落地：v{}", v));
  auto shown = show_notification(app, "更新完成", fmt::format("已成功更新到 v{}，应用已重新启动。", v));
  // The notification's outcome only affects the log; the version goes into pending_update_success
  // either way.
  if (shown) {
    write_log(LogLevel::Info, fmt::format("[updater] 已发送更新完成系统通知：v{}", v));
  } else {
    write_log(LogLevel::Info, fmt::format("[updater] 更新成功系统通知显示失败: {}", shown.error()));
  }
  *state.pending_update_success.lock() = v;
}

// The raw pointers lead into AppState. The lambdas that capture `state` keep it alive for as long
// as the context exists, so at least one such capture has to remain.
UpkeepContext upkeep_context(const fw::AppHandle& app, const std::shared_ptr<AppState>& state) {
  UpkeepContext ctx;
  ctx.db_mutex = &state->db.raw_mutex();
  ctx.db = &state->db.unsafe_value();
  ctx.search_mutex = &state->search_db.raw_mutex();
  ctx.search_db = &state->search_db.unsafe_value();
  ctx.searches_running = &state->searches_running;
  ctx.searches_done = &state->searches_done;
  ctx.search_index_damaged = &state->search_index_damaged;
  ctx.quitting = [state] { return state->quitting.load(); };
  ctx.copies_waiting = [state] { return state->kept_copies.waiting.load(); };
  ctx.write_kept_copies = [app] { (void)write_kept_copies(app); };
  // Settings are read afresh on each call, so a change made while the threads run reaches them
  // without a restart.
  ctx.retain_days = [state] { return state->settings.snapshot().retain_days; };
  ctx.protect_pinned_favorite_files = [state] { return state->settings.snapshot().protect_pinned_favorite_files; };
  ctx.emit = [app](const std::string& name, const nlohmann::json& payload) { (void)app.emit(name, payload); };
  ctx.notify = [app](const std::string& title, const std::string& body) { return show_notification(app, title, body); };
  ctx.prune_log_files = [] { prune_log_files(); };
  ctx.preview_cache.dir = state->data_dir / kPreviewCacheFolder;
  ctx.preview_cache.cache_lock = &state->preview_cache_lock;
  ctx.preview_cache.preview_state_lock = &state->preview_state.raw_mutex();
  // The prune holds the preview_state mutex while it asks.
  ctx.preview_cache.is_registered = [state](const std::string& lowered) {
    return state->preview_state.unsafe_value().registered_paths.contains(lowered);
  };
  provide_clipboard_upkeep_hooks(ctx);
  return ctx;
}

void start_background_threads(const fw::AppHandle& app, const std::shared_ptr<AppState>& state,
                              const AppSettings& settings, bool legacy_complete) {
  start_clipboard_threads(app);  // "clipboard-listener", "clipboard-monitor"
  start_input_threads(app);      // "hotkey-worker", "mouse-worker", "keyboard-hook", "mouse-hook"
  (void)fw::spawn_named_thread("note-media-maintenance", [app] { run_note_media_maintenance(app); });
  (void)fw::spawn_named_thread("display-watch", [app] { run_display_watch(app); });
  // One context serves the five upkeep threads below, and each holds a share of it, so it lives
  // until the last of them ends.
  auto upkeep = std::make_shared<UpkeepContext>(upkeep_context(app, state));
  (void)fw::spawn_named_thread("thumb-backfill", [upkeep] { run_thumb_backfill(*upkeep); });
  (void)fw::spawn_named_thread("database-upkeep", [upkeep] { run_database_upkeep(*upkeep); });
  (void)fw::spawn_named_thread("file-cleanup", [upkeep] { run_file_cleanup(*upkeep); });
  (void)fw::spawn_named_thread("retention-cleanup", [upkeep] { run_retention_cleanup(*upkeep); });
  (void)fw::spawn_named_thread("resource-maintenance", [upkeep] { run_resource_maintenance(*upkeep); });

  std::string url = settings.update_url;
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  // An address of blanks only counts as none.
  bool has_url = std::find_if(url.begin(), url.end(), not_space) != url.end();
  // The first check is due 1,800,000 ms, or 30 minutes, from now; with automatic checks off or no
  // address, 0 is passed instead.
  std::int64_t next_check = settings.auto_update_check && has_url ? now_unix_ms() + 1'800'000 : 0;
  set_update_schedule(app, settings.auto_install_update, next_check);
  (void)fw::spawn_named_thread("update-schedule", [app] { run_update_schedule(app); });

  // Old data is cleaned up only after a complete migration, since it may still hold the only copy
  // of what was not imported. Portable copies skip the cleanup, as does a process with the
  // environment variable set, whatever its value.
  if (!legacy_complete) {
    write_log(LogLevel::Warn, "[legacy] 数据迁移尚未完整完成，已停止旧程序与数据目录清理");
  } else if (!detect_portable_mode() && !std::getenv("VEXLO_DISABLE_LEGACY_CLEANUP")) {
    (void)fw::spawn_named_thread("legacy-cleanup", [dir = state->data_dir] { run_legacy_cleanup_thread(dir); });
  }
}

// A start that cannot go on tells the user why and where the log is: otherwise every later start would
// end the same way, unseen.
void show_setup_failure(const std::string& what, const std::string& error) {
  // An empty folder means set_log_dir was never reached, so the message says that the log went to
  // standard error instead of giving a path.
  fs::path logs = log_dir();
  std::string log = logs.empty() ? std::string("（日志文件夹不可用，仅输出到标准错误）")
                                 : path_to_utf8(logs / fmt::format("app-{}.log", today_date_string()));
  show_startup_error(fmt::format("{}\n\n详细错误：{}\n\n日志：{}", what, error, log));
}

}  // namespace

std::expected<void, std::string> setup_app(const fw::AppHandle& app) {
  return setup_app_with_args(app, platform::command_line_args());
}

// Takes the arguments as a parameter, so a caller can choose them; only "--hidden" is looked at,
// at the very end. An error returned here comes after the user has been shown the reason.
std::expected<void, std::string> setup_app_with_args(const fw::AppHandle& app, const std::vector<std::string>& args) {
  // Data folder and log.
  fs::path data_dir = resolve_data_dir();
  // The outcome of create_directories is not tested itself: the is_directory check below decides,
  // which also accepts a folder that was there before.
  std::error_code ec;
  fs::create_directories(data_dir / "logs", ec);
  // Without the folder, log lines reach only the standard error stream.
  if (fs::is_directory(data_dir / "logs", ec)) set_log_dir(data_dir / "logs");
  prune_log_files();
  write_log(LogLevel::Info, "应用启动，日志系统就绪");
  // Problem texts reported through this hook go into the log as warnings from here on.
  set_problem_reporter([](const std::string& text) { write_log(LogLevel::Warn, text); });
  // A second run of setup in the same process must not install the hook again: it would chain to
  // itself and log each fatal error twice.
  static std::once_flag fatal_hook_once;
  std::call_once(fatal_hook_once, install_fatal_error_hook);

  // Earlier editions' settings, then ours.
  if (!detect_portable_mode()) restore_legacy_backup(data_dir);
  // Records whether the migration is complete so far. import_legacy_data receives it and replaces
  // it with its own result, and the legacy cleanup at the end depends on that.
  bool legacy_complete = import_legacy_settings(data_dir);
  AppSettings settings = load_settings(settings_file_path(data_dir));

  // Database.
  auto db = open_database(data_dir);
  if (!db) {
    const std::string file = path_to_utf8(data_dir / kDatabaseFileName);
    write_log(LogLevel::Error, fmt::format("[startup] 数据库 {} 无法使用，启动中止: {}", file, db.error()));
    show_setup_failure(fmt::format("无法打开历史数据库 {}，Vexlo 无法启动。该文件未被改动。", file), db.error());
    return std::unexpected(db.error());
  }
  legacy_complete = import_legacy_data(*db, data_dir, legacy_complete);
  // No lock is needed yet: the connection is still a local, and other threads can reach it only
  // after it moves into the state. After that move `db` must not be used.
  auto trimmed = trim_history_to_max(*db, settings.max_items);
  if (!trimmed) {
    write_log(LogLevel::Warn, fmt::format("[history] 启动裁剪失败: {}", trimmed.error()));
  } else if (!trimmed->empty()) {
    write_log(LogLevel::Info, fmt::format("[history] 启动裁剪：超过上限 {} 条，已清理最旧的 {} 条", settings.max_items,
                                          trimmed->size()));
  }

  // The shared state.
  auto state = std::make_shared<AppState>(data_dir);
  *state->db.lock() = std::move(*db);
  // The search connection is optional. Its warm-up thread starts only when it opened, and captures
  // `state` itself because the framework does not know the state yet.
  if (auto search = open_search_connection(path_to_utf8(state->db_path))) {
    *state->search_db.lock() = std::move(*search);
    (void)fw::spawn_named_thread("search-warmup", [state] {
      warm_search_connection(state->search_db.raw_mutex(), state->search_db.unsafe_value(), state->searches_running,
                             state->searches_done, [state] { return state->quitting.load(); }, kKeepSearchRowsWarmFor,
                             prepare_history_searches);
    });
  } else {
    write_log(LogLevel::Warn, fmt::format("[history] 搜索连接打开失败，搜索改用主连接: {}", search.error()));
  }
  *state->settings.lock() = settings;
  // Makes app.state<AppState>() work, which the command handlers and the hotkey code rely on;
  // until now handle_run_event ignored its events.
  app.manage(state);
  store_application_handle(app);
  // Done before the main window and the upkeep threads exist, so neither can be using a file that
  // goes.
  empty_preview_cache(data_dir);

  // Windows and tray.
  if (auto main = create_main_window(app); !main) {
    write_log(LogLevel::Error, fmt::format("创建主面板失败: {}", main.error()));
    show_setup_failure("无法创建主面板。请确认已安装 Microsoft Edge WebView2 Runtime。", main.error());
    return std::unexpected(main.error());
  }
  // From here on a failure costs one feature, not the start, so it is logged and setup continues.
  if (auto tray = build_tray(app); !tray)
    write_log(LogLevel::Warn, fmt::format("[tray] 托盘创建失败，将以无托盘模式运行: {}", tray.error()));

  // Hotkeys, autostart, the completed update, the clipboard.
  if (auto hotkeys = register_hotkeys(app, settings, false); !hotkeys)
    write_log(LogLevel::Warn, fmt::format("[hotkey] 启动时注册快捷键失败: {}", hotkeys.error()));
  set_win_v_takeover_enabled(settings.win_v_takeover);
  // Repeated at each start, so entries that no longer match the saved settings are put right,
  // including after a relaunch with elevation.
  if (!sync_autostart(settings.auto_start, settings.run_as_admin))
    write_log(LogLevel::Warn, "[autostart] 启动时同步自启配置失败，请检查任务计划程序与注册表权限");
  if (!set_runas_admin_layer(settings.run_as_admin))
    write_log(LogLevel::Warn, fmt::format("[startup] 同步管理员兼容标记失败：enabled={}", settings.run_as_admin));
  announce_completed_update(app, *state);
  restore_clipboard_at_startup(app);

  start_background_threads(app, state, settings, legacy_complete);

  // With "--hidden" the window exists but is not shown by setup.
  if (std::find(args.begin(), args.end(), "--hidden") == args.end()) {
    (void)fw::spawn_named_thread("", [app] {
      // Waits on a thread of its own, so setup returns without the 300 ms delay.
      desktop_sleep_ms(300);
      show_main_panel_now(app, true, std::nullopt);
    });
  }
  return {};
}

}  // namespace vexlo
