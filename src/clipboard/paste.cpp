#include "clipboard/paste.hpp"

#include <filesystem>
#include <thread>
#include <vector>

#include "core/settings.hpp"
#include "core/state.hpp"
#include "clipboard/files_content.hpp"
#include "clipboard/recorder.hpp"
#include "clipboard/writer.hpp"
#include "desktop/focus.hpp"
#include "desktop/panel.hpp"
#include "platform/input.hpp"
#include "platform/process.hpp"
#include "storage/retention.hpp"
#include "storage/upkeep.hpp"
#include "util/path_text.hpp"
#include "util/sha256.hpp"
#include "util/wipe.hpp"

namespace vexlo {

namespace {

using namespace std::chrono_literals;

std::string business(std::string_view text) { return "BusinessError: " + std::string(text); }

struct PasteTarget {
  platform::Hwnd hwnd = 0;
  std::uint32_t pid = 0;
  bool present = false;
  bool captured = false;
};

std::uint32_t window_pid(platform::Hwnd hwnd) {
  auto info = platform::window_info(hwnd);
  return info && info->alive ? info->pid : 0;
}

bool is_window(platform::Hwnd hwnd) {
  auto info = platform::window_info(hwnd);
  return info && info->alive;
}

PasteTarget choose_target(const fw::AppHandle& app, AppState& state) {
  platform::Hwnd fg = platform::foreground_window();
  if ((fg != 0 && is_own_process_window(fg)) || is_app_window_foreground(app)) {
    auto stored = state.focus_target.snapshot();
    if (!stored) return PasteTarget{0, 0, false, true};
    return PasteTarget{stored->hwnd, stored->pid, true, true};
  }
  return PasteTarget{fg, window_pid(fg), true, false};
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path_from_utf8(path), ec);
  return !ec && status.type() != std::filesystem::file_type::not_found;
}

// Ends the paste after the clipboard write: the hide flag drops before the preview closes.
void finish_paste(const fw::AppHandle& app, AppState& state) {
  state.paste_hide_active.store(false);
  close_preview_window(app);
}

void emit_cleaned(const fw::AppHandle& app) {
  emit_clipboard_cleaned([app](const std::string& name, const nlohmann::json& payload) { (void)app.emit(name, payload); });
}

}  // namespace

std::mutex& paste_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<std::string, std::string> resolve_full_image_content(Database& db, const std::string& content,
                                                                   const std::optional<std::string>& content_type,
                                                                   std::optional<std::int64_t> record_id) {
  if (content_type != "image" || !record_id) return content;
  auto record = get_history_record(db, *record_id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(business("该条目已被删除，无法取回原图"));
  if ((*record)->content_type == "image") return std::move((*record)->content);
  return content;
}

DbResult<void> delete_history_by_hash(Database& db, const std::string& content) {
  auto done = db.execute("DELETE FROM clipboard_history WHERE content_hash = ?1", sha256_hex(content));
  if (!done) return std::unexpected(done.error());
  return {};
}

std::string files_removed_message(const FilesPruneOutcome& outcome) {
  return business(outcome.kept ? "文件已不存在或无法访问，条目因置顶/收藏被保留" : "文件不可访问，条目已自动清除");
}

std::expected<FilesPruneOutcome, std::string> prune_missing_item_files(const fw::AppHandle& app,
                                                                       const std::string& content) {
  auto state = app.state<AppState>();
  const bool protect = state->settings.snapshot().protect_pinned_favorite_files;
  auto is_protected = [&](const std::optional<HistoryRecord>& row) {
    return row && protect && (row->is_pinned == 1 || row->is_favorite == 1);
  };
  auto files = parse_files_content(content);
  std::vector<std::string> kept_paths;
  if (files) {
    for (const std::string& path : files->paths)
      if (path_exists(path)) kept_paths.push_back(path);
    if (kept_paths.size() == files->paths.size()) return FilesPruneOutcome{};
  }
  FilesPruneOutcome outcome;
  bool changed = false;
  {
    auto db = state->db.lock();
    auto row = find_history_by_hash(*db, content);
    if (!row) return std::unexpected(row.error());
    if (!files || kept_paths.empty()) {
      outcome.removed = true;
      if (is_protected(*row)) {
        outcome.kept = true;
        return outcome;
      }
      if (auto deleted = delete_history_by_hash(*db, content); !deleted) return std::unexpected(deleted.error());
      changed = true;
    } else {
      outcome.replacement = format_files_content(kept_paths, files->cut);
      if (*row && !is_protected(*row)) {
        auto updated = update_files_record(*db, (*row)->id, *outcome.replacement, files_preview_text(*outcome.replacement));
        if (!updated) return std::unexpected(updated.error());
        changed = true;
      } else {
        outcome.kept = is_protected(*row);
      }
    }
  }
  if (changed) emit_cleaned(app);
  return outcome;
}

std::expected<std::string, std::string> prepare_entry_content(const fw::AppHandle& app, const std::string& content,
                                                              const std::optional<std::string>& content_type,
                                                              std::optional<std::int64_t> record_id) {
  std::expected<std::string, std::string> resolved;
  {
    auto db = app.state<AppState>()->db.lock();
    resolved = resolve_full_image_content(*db, content, content_type, record_id);
  }
  if (!resolved || content_type != "files") return resolved;
  auto pruned = prune_missing_item_files(app, *resolved);
  if (!pruned) return std::unexpected(pruned.error());
  if (pruned->removed) return std::unexpected(files_removed_message(*pruned));
  if (pruned->replacement) return std::move(*pruned->replacement);
  return resolved;
}

namespace {

// A key no layout and no program gives a meaning (unassigned): tapped while modifiers are down, it keeps
// them from being a chord of their own. Two modifiers pressed and let go with nothing between are one on
// many machines (Alt+Shift and Ctrl+Shift switch the input language or the input method), a lone Alt
// opens the target's menu bar, a lone Win the Start menu, a lone Shift switches many Chinese input
// methods between Chinese and English.
constexpr std::uint16_t kVkNoMeaning = 0xE8;

void tap_no_meaning(std::vector<platform::KeyInput>& events) {
  events.push_back({kVkNoMeaning, false});
  events.push_back({kVkNoMeaning, true});
}

bool is_shift(std::uint16_t vk) { return vk == platform::kVkLShift || vk == platform::kVkRShift; }

// The keys the user still holds go down again after the paste while the program's Control is still down
// (Shift last), then the tap, then Control goes up unless the user holds it: neither that release nor the
// user's own release of the keys later is a chord of modifiers alone.
void press_again(std::vector<platform::KeyInput>& events, const std::vector<std::uint16_t>& let_go, bool ctrl_held) {
  for (auto vk : let_go)
    if (!is_shift(vk)) events.push_back({vk, false});
  for (auto vk : let_go)
    if (is_shift(vk)) events.push_back({vk, false});
  if (!let_go.empty()) tap_no_meaning(events);
  if (!ctrl_held) events.push_back({platform::kVkControl, true});
}

}  // namespace

bool send_ctrl_v() {
  // A Control the user holds (a quick-paste hotkey such as Ctrl+2) stays down, so the next digit pressed
  // with it is a hotkey again rather than a typed digit.
  const bool ctrl_held = platform::is_key_down(platform::kVkControl);
  // Control goes down and the tap follows before the held Shift, Alt and Win are let go, so that no
  // release of theirs is a lone one or a chord with Control.
  std::vector<platform::KeyInput> events{{platform::kVkControl, false}};
  std::vector<std::uint16_t> let_go;
  for (std::uint16_t vk : {platform::kVkLShift, platform::kVkRShift, platform::kVkLMenu, platform::kVkRMenu,
                           platform::kVkLWin, platform::kVkRWin})
    if (platform::is_key_down(vk)) let_go.push_back(vk);
  if (!let_go.empty()) tap_no_meaning(events);
  for (auto vk : let_go) events.push_back({vk, true});
  events.push_back({platform::kVkV, false});
  events.push_back({platform::kVkV, true});
  // The user still holds them, but SendInput leaves them logically up: the next key pressed with them
  // (the 2 of Ctrl+Alt held over 1 then 2) would reach the system without them and mean something else.
  press_again(events, let_go, ctrl_held);
  const auto accepted = platform::send_input(events);
  if (accepted == events.size()) return true;
  // Never leave a key pressed behind that the user does not hold, nor up one the user does.
  std::vector<platform::KeyInput> restore{{platform::kVkV, true}, {kVkNoMeaning, true}};
  press_again(restore, let_go, ctrl_held);
  platform::send_input(restore);
  return false;
}

bool is_preview_window_focused(const fw::AppHandle& app) {
  auto preview = app.get_window("preview");
  if (!preview) return false;
  auto focused = preview->is_focused();
  return focused && *focused;
}

std::expected<void, std::string> paste_content_to_target(const fw::AppHandle& app, const std::string& content,
                                                         const std::optional<std::string>& content_type,
                                                         std::optional<std::int64_t> record_id, bool sensitive) {
  std::lock_guard paste(paste_lock());
  auto state = app.state<AppState>();
  const PasteTarget target = choose_target(app, *state);
  const bool preview_focused_at_start = is_preview_window_focused(app);

  auto resolved = prepare_entry_content(app, content, content_type, record_id);
  if (!resolved) return std::unexpected(resolved.error());
  // The copy of a secret made here is zeroed on every way out.
  struct WipeOnExit {
    std::string* text;
    ~WipeOnExit() {
      if (text) wipe_text(*text);
    }
  } wipe_copy{sensitive ? &*resolved : nullptr};
  auto written = sensitive ? write_clipboard_item(app, *resolved, "text", true)
                           : write_clipboard_item(app, *resolved, content_type, false);
  if (!written) return std::unexpected(written.error());

  if (!state->pin_mode.load()) {
    if (auto main = app.get_window("main")) {
      state->paste_hide_active.store(true);
      (void)main->hide();
      state->panel_armed.store(false);
      state->panel_focus_expected.store(false);
      (void)emit_navigate(app, "clipboard");
    }
    std::this_thread::sleep_for(target.captured ? 35ms : 20ms);
  }

  if (target.captured) {
    const bool refocused = target.present && target.hwnd != 0 && is_window(target.hwnd) &&
                           window_pid(target.hwnd) == target.pid && force_foreground_window(target.hwnd);
    if (!refocused) {
      if (preview_focused_at_start || is_preview_window_focused(app)) {
        close_preview_window(app);
        std::this_thread::sleep_for(150ms);
      }
      finish_paste(app, *state);
      return std::unexpected(business("无法定位粘贴目标：目标应用可能已关闭或拒绝切换焦点"));
    }
  }

  const platform::Hwnd foreground = platform::foreground_window();
  platform::Hwnd passwords = 0;
  if (auto window = app.get_window("passwords"); window && window->alive()) passwords = window->native_handle();
  const bool still_target = target.present && target.hwnd != 0 && target.hwnd == foreground &&
                            is_window(target.hwnd) && window_pid(target.hwnd) == target.pid &&
                            (target.pid != platform::current_process_id() || target.hwnd == passwords);
  if (!still_target) {
    finish_paste(app, *state);
    return std::unexpected(business("粘贴目标已变化，已取消按键发送；内容已复制到剪贴板"));
  }
  const bool typed = send_ctrl_v();
  finish_paste(app, *state);
  if (!typed) return std::unexpected(business("粘贴按键发送失败，请检查目标应用权限；内容已复制到剪贴板"));
  return {};
}

}  // namespace vexlo
