/*
 * Brings the clipboard engine up: it refills an empty clipboard from the history, starts the
 * listener and monitor threads around one shared wake channel, and lends the storage upkeep its
 * formatting and thumbnail functions. The restore does its work on the calling thread, while the
 * two loops run on threads of their own.
 */
#include "clipboard/startup.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/state.hpp"
#include "clipboard/files_content.hpp"
#include "clipboard/image_data_url.hpp"
#include "clipboard/monitor.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/recorder.hpp"
#include "clipboard/writer.hpp"

namespace vexlo {

void restore_clipboard_at_startup(const fw::AppHandle& app) {
  // Any kind other than "empty" leaves the clipboard untouched.
  if (probe_clipboard().kind != "empty") return;
  std::optional<HistoryRecord> newest;
  {
    auto state = app.state<AppState>();
    auto db = state->db.lock();
    auto stmt = db->prepare(
        "SELECT * FROM clipboard_history WHERE is_pinned = 0 ORDER BY created_at DESC LIMIT 1");
    if (!stmt) return;
    auto row = query_history_row(*stmt);
    if (!row) return;
    // Moved out so that the record outlives the row, the statement and the lock, which end with
    // this block.
    newest = std::move(*row);
  }
  // The database lock is released before the clipboard is written.
  auto written = write_clipboard_item(app, newest->content, newest->content_type, false);
  if (!written) write_log(LogLevel::Info, fmt::format("启动时恢复剪贴板失败: {}", written.error()));
}

void start_clipboard_threads(const fw::AppHandle& app) {
  auto channel = std::make_shared<WakeChannel>();
  // Set before either thread starts; the monitor is handed the same channel directly.
  set_clipboard_wake_sender(channel);
  (void)fw::spawn_named_thread("clipboard-listener", [] { run_clipboard_listener(); });
  (void)fw::spawn_named_thread("clipboard-monitor", [app, channel] { run_clipboard_monitor(app, channel); });
}

void provide_clipboard_upkeep_hooks(UpkeepContext& context) {
  context.format_files_content = [](const std::vector<std::string>& paths, bool cut) {
    return format_files_content(paths, cut);
  };
  context.files_preview_text = [](const std::string& content) { return files_preview_text(content); };
  context.make_thumbnail_data_url = [](const std::string& data_url) { return make_thumbnail_data_url(data_url); };
}

}  // namespace vexlo
