/*
 * Turns the settings' shortcut texts into live registrations and dispatches presses to their
 * actions. Registration first gathers a pending list, where parsing and duplicate checks happen,
 * and then offers each entry to the shortcut service on the UI thread. Each accepted entry is
 * entered in the shared action table under its normalized combination, which is the key a later
 * press is looked up by. The table sits behind a lock because registration and event handling both
 * use it.
 */
#include "clipboard/hotkeys.hpp"

#include <optional>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/app_slot.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "core/capture_state.hpp"
#include "clipboard/shortcut_actions.hpp"
#include "util/text.hpp"

namespace vexlo {
namespace {

// One accepted setting waiting to be registered.
struct PendingShortcut {
  std::string label;
  HotkeyAction action;
  fw::Shortcut combination;
  std::string text;        // trimmed, as handed to the service
  std::string normalized;  // trimmed, ASCII letters in lower case
};

HotkeyAction view_action(std::string view) {
  HotkeyAction action;
  action.kind = HotkeyAction::Kind::ShowView;
  action.view = std::move(view);
  return action;
}

HotkeyAction quick_paste_action(std::int64_t index, bool pinned) {
  HotkeyAction action;
  action.kind = HotkeyAction::Kind::QuickPaste;
  action.index = index;
  action.pinned = pinned;
  return action;
}

// Adds one setting to the pending list; the error (strict mode only) ends the whole registration.
std::expected<void, std::string> collect_shortcut(bool strict, std::vector<PendingShortcut>& pending,
                                                  const std::string& setting, HotkeyAction action,
                                                  const std::string& label) {
  std::string trimmed = trim_white_space(setting);
  // An empty or all-blank setting means no shortcut and succeeds even in strict mode.
  if (trimmed.empty()) return {};
  auto parsed = fw::parse_shortcut(trimmed);
  if (!parsed) {
    std::string error = fmt::format("快捷键格式无效：{}", trimmed);
    if (strict) return std::unexpected(error);
    write_log(LogLevel::Warn, "[hotkey] 启动时跳过无效配置：" + error);
    return {};
  }
  // Compares parsed combinations, not texts, so two spellings that parse alike still conflict. In
  // lenient mode the earlier entry wins and the later one is dropped.
  for (const auto& earlier : pending) {
    if (earlier.combination != *parsed) continue;
    std::string error = fmt::format("BusinessError: 快捷键冲突：{} 与其他设置使用了 {}", label, setting);
    if (strict) return std::unexpected(error);
    write_log(LogLevel::Warn, "[hotkey] 启动时跳过无效配置：" + error);
    return {};
  }
  pending.push_back(PendingShortcut{label, std::move(action), *parsed, trimmed, ascii_lower(trimmed)});
  return {};
}

std::expected<std::vector<PendingShortcut>, std::string> collect_all(const AppSettings& settings, bool strict) {
  std::vector<PendingShortcut> pending;
  HotkeyAction toggle;
  toggle.kind = HotkeyAction::Kind::TogglePanel;
  // Holds pointers into `settings`, which must outlive the loop below. The order decides who wins
  // a duplicate: these entries come before the quick-paste slots, and those before the pinned
  // ones.
  const std::vector<std::tuple<const std::string*, HotkeyAction, std::string>> fixed = {
      {&settings.hotkey, toggle, "面板快捷键"},
      {&settings.clipboard_hotkey, view_action("clipboard"), "剪贴板快捷键"},
      {&settings.favorites_hotkey, view_action("favorites"), "收藏快捷键"},
      {&settings.snippets_hotkey, view_action("snippets"), "常用语快捷键"},
      {&settings.notes_hotkey, view_action("notes"), "便签快捷键"},
      {&settings.passwords_hotkey, view_action("passwords"), "密码库快捷键"},
  };
  for (const auto& [setting, action, label] : fixed) {
    if (auto added = collect_shortcut(strict, pending, *setting, action, label); !added)
      return std::unexpected(added.error());
  }
  // With quick paste off the slots are not even parsed, so a malformed or duplicate one cannot
  // fail a strict call.
  if (!settings.quick_paste_enabled) return pending;
  const std::tuple<const std::vector<std::string>*, bool, const char*> slot_lists[] = {
      {&settings.quick_paste_hotkeys, false, "快速粘贴第 {} 条"},
      {&settings.pinned_paste_hotkeys, true, "置顶粘贴第 {} 条"},
  };
  for (const auto& [slots, pinned, label_format] : slot_lists) {
    for (std::size_t i = 0; i < slots->size(); ++i) {
      // Numbers count from 1 and follow the slot's position, so blanks leave gaps: {"Alt+1", "",
      // "Alt+3"} yields indexes 1 and 3.
      auto index = static_cast<std::int64_t>(i + 1);
      auto added = collect_shortcut(strict, pending, (*slots)[i], quick_paste_action(index, pinned),
                                    fmt::format(fmt::runtime(label_format), index));
      if (!added) return std::unexpected(added.error());
    }
  }
  return pending;
}

void unregister_everything(const fw::AppHandle& app, AppState& state) {
  app.run_on_ui_and_wait([&] { app.shortcuts().unregister_all(); });
  state.hotkey_actions.lock()->clear();
}

}  // namespace

std::expected<void, std::string> register_hotkeys(const fw::AppHandle& app, const AppSettings& settings, bool strict) {
  auto& state = *app.state<AppState>();
  // The old shortcuts go before the new settings are checked, so after a strict failure the caller
  // has to register the previous settings again to get them back.
  unregister_everything(app, state);
  state.registered_hotkeys.lock()->clear();

  // The whole list is checked before the first registration, so a strict parse error or duplicate
  // registers nothing.
  auto pending = collect_all(settings, strict);
  if (!pending) return std::unexpected(pending.error());

  for (const auto& entry : *pending) {
    // Stays a failure when the event loop is gone and the registration never ran.
    std::expected<void, std::string> registered = std::unexpected(std::string("界面线程已结束"));
    // The lambda writes to a local by reference, which is sound only because the call waits for
    // it.
    app.run_on_ui_and_wait([&] { registered = app.shortcuts().register_shortcut(entry.text); });
    if (registered) {
      (*state.hotkey_actions.lock())[entry.combination.normalized()] = entry.action;
      // This set holds the user's spelling in lower case ("Alt+Q" as "alt+q"), unlike the action
      // table's keys.
      state.registered_hotkeys.lock()->insert(entry.normalized);
      continue;
    }
    // Named as the user wrote it (Alt+Q), not in the service's key codes (alt+KeyQ).
    std::string message =
        fmt::format("{}注册失败：{}，可能已被其他程序占用（{}）", entry.label, entry.text, registered.error());
    // Undoes the entries already registered: if the third is refused, the first two go too.
    if (strict) {
      unregister_everything(app, state);
      return std::unexpected("BusinessError: " + message);
    }
    write_log(LogLevel::Warn, "[hotkey] " + message);
  }
  return {};
}

void handle_shortcut_event(const fw::AppHandle& app, const fw::Shortcut& shortcut, fw::ShortcutState state) {
  if (state != fw::ShortcutState::Pressed) return;
  auto app_state = app.try_state<AppState>();
  if (!app_state) return;
  // Copied out so that the lock is released before the action runs; an action needing the same
  // lock would otherwise block.
  std::optional<HotkeyAction> action;
  {
    auto actions = app_state->hotkey_actions.lock();
    if (auto it = actions->find(shortcut.normalized()); it != actions->end()) action = it->second;
  }
  if (action) run_hotkey_action(app, *action);
}

void handle_global_shortcut(const fw::Shortcut& shortcut, fw::ShortcutState state) {
  // Without a stored application handle the event is dropped.
  if (auto app = application_handle()) handle_shortcut_event(*app, shortcut, state);
}

}  // namespace vexlo
