#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexlo::fw {

struct TrayConfig;
struct SaveDialogOptions;
struct Shortcut;

// What a real desktop shows of the services below. Without one (the simulated desktop) the services
// keep only their records, which sim control reads and drives.
// The save dialog's three outcomes: a chosen path, a cancel (an empty optional), or the dialog service's
// error text.
using SaveDialogAnswer = std::expected<std::optional<std::string>, std::string>;
inline constexpr const char* kDialogAnswerNotALocalPath = "the dialog's answer is not a local path";

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Shows the icon with this configuration, or hides it; called after every change.
  virtual void show_tray(const TrayConfig& config, bool visible) = 0;
  virtual void remove_tray() = 0;
  virtual std::expected<void, std::string> notify(const std::string& title, const std::string& body) = 0;
  // Blocks until the user chose a path or cancelled, or the dialog failed.
  virtual SaveDialogAnswer save_file(const SaveDialogOptions& options) = 0;
  virtual void message(const std::string& title, const std::string& text) = 0;
  // Fails when the desktop refuses the combination (another program holds it).
  virtual std::expected<void, std::string> register_hotkey(const Shortcut& shortcut) = 0;
  virtual void unregister_hotkey(const Shortcut& shortcut) = 0;
};
using DesktopShellPtr = std::shared_ptr<DesktopShell>;

// ---- Tray icon with a menu; the simulated desktop clicks it through sim control ("tray" op). ----
struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
};
enum class TrayClick { Left, Right, Middle, Double };
enum class TrayButtonState { Down, Up };
struct TrayEvent {
  TrayClick button;
  TrayButtonState state;
};
// A square PNG image of the notification-area icon.
struct TrayIcon {
  std::string png;
  int size = 0;
};
struct TrayConfig {
  std::string tooltip;
  std::optional<TrayIcon> icon;
  // As the platform does by default: the menu also opens on a left click.
  bool menu_on_left_click = true;
  std::vector<TrayMenuItem> items;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(TrayEvent)> on_click;
};

class TrayService {
 public:
  std::expected<void, std::string> build(TrayConfig config);
  void set_tooltip(const std::string& tooltip);
  void set_visible(bool visible);
  void remove();
  // What a user does to it; handlers run on the caller's thread (sim control posts to the UI thread).
  std::expected<void, std::string> click_item(const std::string& id);
  // A click is the press and the release; a double click arrives as one released event.
  std::expected<void, std::string> click(TrayClick button);
  std::expected<void, std::string> button_event(TrayEvent event);
  // {"visible","tooltip","icon":{"bytes","size"}|null,"menu_open","items":[{"id","text"}]}
  nlohmann::json state() const;
  // Test seam: the next build fails with this text.
  void fail_next_build(std::string error);
  void set_shell(DesktopShellPtr shell);

 private:
  void show_on_shell();

  mutable std::mutex mutex_;
  DesktopShellPtr shell_;
  std::optional<TrayConfig> config_;
  bool visible_ = false;
  bool menu_open_ = false;
  std::optional<std::string> fail_next_;
};

// ---- Desktop notifications (recorded; `state` lists them). ----
class NotificationService {
 public:
  std::expected<void, std::string> show(const std::string& title, const std::string& body);
  nlohmann::json state() const;  // [{"title","body"}]
  void set_shell(DesktopShellPtr shell);

 private:
  mutable std::mutex mutex_;
  DesktopShellPtr shell_;
  nlohmann::json shown_ = nlohmann::json::array();
};

// ---- Native dialogs: a message dialog and a file-save dialog answered by sim control ("dialog" op). ----
struct SaveDialogOptions {
  std::string title;
  std::string default_name;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
  // The window that asks: the dialog opens above it (also above an always-on-top panel) and keeps it
  // from input while open. 0: no owner.
  std::uintptr_t owner = 0;
};
// A save dialog asked for while another is open (from another window or command) is refused: the first
// one's owner and its answer stay as they are.
inline constexpr const char* kSaveDialogBusy = "已有一个保存对话框打开，请先完成或关闭它";
// Nor is one opened while the user's session ends (log-off, shutdown).
inline constexpr const char* kSaveDialogSessionEnding = "系统正在注销或关机，未打开保存对话框";
class DialogService {
 public:
  // Blocks until answered; the simulated user answers with the queued answer (none queued: cancel; an
  // empty text: an answer that is no local path). One dialog at a time.
  SaveDialogAnswer save_file(const SaveDialogOptions& options);
  void message(const std::string& title, const std::string& text);
  void queue_answer(std::optional<std::string> path);
  // The options of the last dialog asked for (the simulated desktop's record of it).
  std::optional<SaveDialogOptions> last_asked();
  void set_shell(DesktopShellPtr shell);

 private:
  std::mutex mutex_;
  DesktopShellPtr shell_;
  std::vector<std::optional<std::string>> answers_;
  std::optional<SaveDialogOptions> last_asked_;
  bool open_ = false;  // a save dialog is being shown
};

// ---- Global shortcuts: "Alt+V", "CommandOrControl+Shift+1", "Ctrl+Alt+Space" … ----
enum class ShortcutState { Pressed, Released };
struct Shortcut {
  bool ctrl = false, alt = false, shift = false, super = false;
  std::string code;  // key code name: "KeyV", "Digit1", "Space", "F1", "ArrowUp" …
  std::string normalized() const;  // "ctrl+alt+KeyV" (modifiers in the order ctrl, alt, shift, super)
  bool operator==(const Shortcut&) const = default;
};
std::expected<Shortcut, std::string> parse_shortcut(const std::string& text);

using GlobalShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

class GlobalShortcutService {
 public:
  void set_handler(GlobalShortcutHandler handler);
  // Fails when the text does not parse or the combination is already taken (by us or another program).
  std::expected<void, std::string> register_shortcut(const std::string& text);
  std::expected<void, std::string> unregister_shortcut(const std::string& text);
  void unregister_all();
  bool is_registered(const std::string& text) const;
  std::vector<std::string> registered() const;  // normalized forms
  // The user presses or releases a combination; false when none of ours matches.
  bool trigger(const Shortcut& shortcut, ShortcutState state);
  // Another program holds this combination (test seam).
  void reserve_by_other_program(const std::string& normalized);
  // Registers through the desktop from now on; call before any shortcut is registered.
  void set_shell(DesktopShellPtr shell);

 private:
  std::mutex changes_;  // serialises registration changes (see services.cpp)
  mutable std::mutex mutex_;
  DesktopShellPtr shell_;
  GlobalShortcutHandler handler_;
  std::vector<Shortcut> registered_;
  std::vector<std::string> reserved_;
};

}  // namespace vexlo::fw
