/*
 * Keeps the state behind the tray icon, notifications, save dialogs and global shortcuts, and
 * passes changes on to a desktop shell when one is set. Without a shell the services still work on
 * their own records, which state() and the simulated clicks and answers use. Each service guards
 * its fields with mutex_, copies the shell or handler it needs, and calls it after releasing that
 * lock, so a callback may come back into the service. Shortcut changes also hold a second lock
 * across the shell's calls, so that they happen one after another.
 */
#include "framework/services.hpp"

#include "util/path_text.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace vexlo::fw {

// ---- tray ----

std::expected<void, std::string> TrayService::build(TrayConfig config) {
  {
    std::lock_guard lock(mutex_);
    // A planned failure is used up by the build that meets it, and leaves the earlier
    // configuration and visibility as they were.
    if (fail_next_) {
      std::string error = std::move(*fail_next_);
      fail_next_.reset();
      return std::unexpected(error);
    }
    config_ = std::move(config);
    visible_ = true;
  }
  show_on_shell();
  return {};
}

void TrayService::set_tooltip(const std::string& tooltip) {
  {
    std::lock_guard lock(mutex_);
    if (config_) config_->tooltip = tooltip;
  }
  show_on_shell();
}

void TrayService::set_visible(bool visible) {
  {
    std::lock_guard lock(mutex_);
    // Asking to show a tray that was not built, or was removed, leaves it hidden.
    visible_ = visible && config_.has_value();
  }
  show_on_shell();
}

void TrayService::remove() {
  DesktopShellPtr shell;
  {
    std::lock_guard lock(mutex_);
    config_.reset();
    visible_ = false;
    // The shell is copied in the same locked step that clears the configuration, then called
    // without the lock.
    shell = shell_;
  }
  if (shell) shell->remove_tray();
}

// Only stores the shell. A tray that is already built reaches it with the next build, tooltip or
// visibility change.
void TrayService::set_shell(DesktopShellPtr shell) {
  std::lock_guard lock(mutex_);
  shell_ = std::move(shell);
}

// The shell is called outside the lock: its icon's clicks come back into this service.
void TrayService::show_on_shell() {
  DesktopShellPtr shell;
  std::optional<TrayConfig> config;
  bool visible = false;
  {
    std::lock_guard lock(mutex_);
    shell = shell_;
    config = config_;
    visible = visible_;
  }
  // Works on the copies taken above, so a change made meanwhile cannot alter the configuration
  // during the call. Without a configuration there is nothing to show.
  if (shell && config) shell->show_tray(*config, visible);
}

// Plays the choice of a menu item. A hidden tray, an unknown id, a separator and a disabled item
// are each refused before the handler is touched.
std::expected<void, std::string> TrayService::click_item(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!config_ || !visible_) return std::unexpected("no tray icon");
    auto it = std::find_if(config_->items.begin(), config_->items.end(),
                           [&](const TrayMenuItem& item) { return item.id == id && !item.separator; });
    if (it == config_->items.end()) return std::unexpected("no tray menu item " + id);
    if (!it->enabled) return std::unexpected("tray menu item " + id + " is disabled");
    menu_open_ = false;
    handler = config_->on_menu;
  }
  // Called without the lock, so the handler may change or even remove the tray; the copy stays
  // valid when config_ is reset.
  if (handler) handler(id);
  return {};
}

std::expected<void, std::string> TrayService::click(TrayClick button) {
  // A double click is a single event with state Up; other buttons send Down and then Up. If Down
  // is refused, Up is not sent.
  if (button == TrayClick::Double) return button_event({button, TrayButtonState::Up});
  if (auto down = button_event({button, TrayButtonState::Down}); !down) return down;
  return button_event({button, TrayButtonState::Up});
}

std::expected<void, std::string> TrayService::button_event(TrayEvent event) {
  std::function<void(TrayEvent)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!config_ || !visible_) return std::unexpected("no tray icon");
    // The menu opens when the button that shows it is released.
    if (event.state == TrayButtonState::Up &&
        (event.button == TrayClick::Right || (event.button == TrayClick::Left && config_->menu_on_left_click)))
      menu_open_ = true;
    // The handler hears both halves of a click, whether or not this one opened the menu.
    handler = config_->on_click;
  }
  if (handler) handler(event);
  return {};
}

// Separators are left out of the items, and the icon is described by its byte count and size
// rather than its data; it is null when none is set.
nlohmann::json TrayService::state() const {
  std::lock_guard lock(mutex_);
  nlohmann::json items = nlohmann::json::array();
  if (config_)
    for (auto& item : config_->items)
      if (!item.separator) items.push_back({{"id", item.id}, {"text", item.text}});
  nlohmann::json icon = nullptr;
  if (config_ && config_->icon) icon = {{"bytes", config_->icon->png.size()}, {"size", config_->icon->size}};
  return {{"visible", visible_},
          {"tooltip", config_ ? config_->tooltip : ""},
          {"icon", icon},
          {"menu_open", menu_open_},
          {"items", items}};
}

void TrayService::fail_next_build(std::string error) {
  std::lock_guard lock(mutex_);
  fail_next_ = std::move(error);
}

// ---- notifications ----

std::expected<void, std::string> NotificationService::show(const std::string& title, const std::string& body) {
  DesktopShellPtr shell;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the shell is asked, so state() lists a notification even when the shell then
    // reports an error.
    shown_.push_back({{"title", title}, {"body", body}});
    shell = shell_;
  }
  if (shell) return shell->notify(title, body);
  return {};
}

void NotificationService::set_shell(DesktopShellPtr shell) {
  std::lock_guard lock(mutex_);
  shell_ = std::move(shell);
}

nlohmann::json NotificationService::state() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

// ---- dialogs ----

std::optional<SaveDialogOptions> DialogService::last_asked() {
  std::lock_guard lock(mutex_);
  return last_asked_;
}

namespace {

// A save dialog answers with a full path: anything else (a bare or relative name) would be written
// relative to the program's working folder, which the user never chose.
SaveDialogAnswer only_absolute(SaveDialogAnswer answer) {
  // An error and an empty optional pass through untouched; only a path that is present is judged.
  // An answer of "notes.txt" or "" becomes the error.
  if (answer && *answer && (answer->value().empty() || !path_from_utf8(answer->value()).is_absolute()))
    return std::unexpected(std::string(kDialogAnswerNotALocalPath));
  return answer;
}

}  // namespace

SaveDialogAnswer DialogService::save_file(const SaveDialogOptions& options) {
  std::unique_lock lock(mutex_);
  // One dialog at a time: a second call while the shell's dialog is open is refused at once, and
  // leaves last_asked_ describing the first.
  if (open_) return std::unexpected(std::string(kSaveDialogBusy));
  last_asked_ = options;
  if (auto shell = shell_) {
    open_ = true;
    // The lock has to be released before the shell's call: the dialog may stay open long, and the
    // guard's destructor below takes the same mutex.
    lock.unlock();
    // Clears open_ on every way out, an exception from the shell included; otherwise all later
    // dialogs would be refused as busy.
    struct Closed {
      DialogService& service;
      ~Closed() {
        std::lock_guard lock(service.mutex_);
        service.open_ = false;
      }
    } closed{*this};
    return only_absolute(shell->save_file(options));
  }
  // Without a shell, queued answers are used oldest first. An empty queue gives an empty optional
  // immediately instead of waiting.
  if (answers_.empty()) return std::optional<std::string>();
  auto answer = answers_.front();
  answers_.erase(answers_.begin());
  return only_absolute(answer);
}

void DialogService::message(const std::string& title, const std::string& text) {
  DesktopShellPtr shell;
  {
    std::lock_guard lock(mutex_);
    shell = shell_;
  }
  if (shell) shell->message(title, text);
}

void DialogService::set_shell(DesktopShellPtr shell) {
  std::lock_guard lock(mutex_);
  shell_ = std::move(shell);
}

// These answers are read only while no shell is set. They pass the same absolute-path check as a
// real dialog's answer.
void DialogService::queue_answer(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(path));
}

// ---- global shortcuts ----

namespace {

std::string lower(std::string s) {
  // The cast matters for UTF-8 input: std::tolower is undefined for negative char values other
  // than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Key names as users write them, mapped to key codes.
std::optional<std::string> key_code(const std::string& key) {
  static const std::map<std::string, std::string> named = {
      {"space", "Space"},       {"enter", "Enter"},         {"return", "Enter"},     {"tab", "Tab"},
      {"escape", "Escape"},     {"esc", "Escape"},          {"backspace", "Backspace"}, {"delete", "Delete"},
      {"del", "Delete"},        {"insert", "Insert"},       {"home", "Home"},        {"end", "End"},
      {"pageup", "PageUp"},     {"pagedown", "PageDown"},   {"up", "ArrowUp"},       {"down", "ArrowDown"},
      {"left", "ArrowLeft"},    {"right", "ArrowRight"},    {"arrowup", "ArrowUp"},  {"arrowdown", "ArrowDown"},
      {"arrowleft", "ArrowLeft"}, {"arrowright", "ArrowRight"}, {"`", "Backquote"}, {"backquote", "Backquote"},
      {"-", "Minus"},           {"minus", "Minus"},         {"=", "Equal"},          {"equal", "Equal"},
      {",", "Comma"},           {"comma", "Comma"},         {".", "Period"},         {"period", "Period"},
      {"/", "Slash"},           {"slash", "Slash"},         {";", "Semicolon"},      {"semicolon", "Semicolon"},
      {"'", "Quote"},           {"quote", "Quote"},         {"[", "BracketLeft"},    {"]", "BracketRight"},
      {"\\", "Backslash"},      {"backslash", "Backslash"}, {"bracketleft", "BracketLeft"}, {"bracketright", "BracketRight"},
  };
  // The lookup ignores case, and several spellings share one code, so "Esc" and "escape" compare
  // as the same key later.
  std::string k = lower(key);
  if (auto it = named.find(k); it != named.end()) return it->second;
  if (k.size() == 1 && k[0] >= 'a' && k[0] <= 'z') return "Key" + std::string(1, static_cast<char>(k[0] - 32));
  if (k.size() == 1 && k[0] >= '0' && k[0] <= '9') return "Digit" + k;
  // Also takes the code form itself, so a normalized key can be parsed again: "KeyQ" is lowered to
  // "keyq" and comes back as "KeyQ".
  if (k.size() == 4 && k.starts_with("key") && std::isalpha(static_cast<unsigned char>(k[3])))
    return "Key" + std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(k[3]))));
  if (k.size() == 6 && k.starts_with("digit") && std::isdigit(static_cast<unsigned char>(k[5])))
    return "Digit" + k.substr(5);
  // A lone "f" was already taken as a letter above. For "f12" n goes 1, then 12, and gives "F12";
  // "f0" and "f25" fall out of the range and end as unknown.
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'f') {
    int n = 0;
    for (std::size_t i = 1; i < k.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(k[i]))) return std::nullopt;
      n = n * 10 + (k[i] - '0');
    }
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  if (k.starts_with("numpad") && k.size() == 7 && std::isdigit(static_cast<unsigned char>(k[6])))
    return "Numpad" + k.substr(6);
  return std::nullopt;
}

}  // namespace

// The modifier order is fixed, so different spellings give one text: "Shift+Ctrl+a" and
// "ctrl+shift+A" both become "ctrl+shift+KeyA".
std::string Shortcut::normalized() const {
  std::string out;
  if (ctrl) out += "ctrl+";
  if (alt) out += "alt+";
  if (shift) out += "shift+";
  if (super) out += "super+";
  return out + code;
}

// Splits the text at "+" first, then reads the tokens: modifiers may repeat and come in any order,
// but the key has to be the last token. "Ctrl++" gives "Ctrl" and "+", while "Ctrl+" gives an
// empty second token and is refused.
std::expected<Shortcut, std::string> parse_shortcut(const std::string& text) {
  Shortcut shortcut;
  std::vector<std::string> tokens;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    // A trailing "+" after a separator is the plus key itself ("Ctrl++").
    if (plus == start && plus + 1 == text.size() && !tokens.empty()) {
      tokens.push_back("+");
      break;
    }
    tokens.push_back(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  bool have_key = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string token = tokens[i];
    while (!token.empty() && token.front() == ' ') token.erase(token.begin());
    while (!token.empty() && token.back() == ' ') token.pop_back();
    std::string t = lower(token);
    // Catches doubled separators, a trailing one and empty text, since each leaves a token with
    // nothing in it.
    if (t.empty()) return std::unexpected("无法解析快捷键: " + text);
    bool last = i + 1 == tokens.size();
    if (t == "ctrl" || t == "control" || t == "commandorcontrol" || t == "cmdorctrl" || t == "cmdorcontrol" ||
        t == "commandorctrl") {
      shortcut.ctrl = true;
    } else if (t == "alt" || t == "option") {
      shortcut.alt = true;
    } else if (t == "shift") {
      shortcut.shift = true;
    } else if (t == "super" || t == "win" || t == "meta" || t == "cmd" || t == "command") {
      shortcut.super = true;
    } else if (last) {
      if (t == "+") {
        // The plus key shares its code with "=", so "Ctrl++" and "Ctrl+=" are the same shortcut
        // and cannot both be registered.
        shortcut.code = "Equal";
      } else {
        auto code = key_code(token);
        if (!code) return std::unexpected("无法解析快捷键: " + text);
        shortcut.code = *code;
      }
      have_key = true;
    } else {
      // A token that is no modifier and stands before the end, as in "Q+Ctrl".
      return std::unexpected("无法解析快捷键: " + text);
    }
  }
  // Reached with modifiers alone, such as "Ctrl+Shift".
  if (!have_key) return std::unexpected("无法解析快捷键: " + text);
  return shortcut;
}

void GlobalShortcutService::set_handler(GlobalShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

// Changes hold `changes_` across the desktop's calls; `mutex_` only for the list, so a hotkey that
// arrives meanwhile (trigger, on the desktop's thread) never waits for the desktop. Order: changes_, mutex_.
std::expected<void, std::string> GlobalShortcutService::register_shortcut(const std::string& text) {
  auto parsed = parse_shortcut(text);
  if (!parsed) return std::unexpected(parsed.error());
  std::lock_guard changes(changes_);
  DesktopShellPtr shell;
  {
    std::lock_guard lock(mutex_);
    std::string key = parsed->normalized();
    if (std::find(registered_.begin(), registered_.end(), *parsed) != registered_.end() ||
        std::find(reserved_.begin(), reserved_.end(), key) != reserved_.end())
      return std::unexpected("快捷键已被占用: " + text);
    shell = shell_;
  }
  // A refusal by the desktop gives the same message as a clash in our own lists, and the list
  // stays unchanged.
  if (shell && !shell->register_hotkey(*parsed)) return std::unexpected("快捷键已被占用: " + text);
  std::lock_guard lock(mutex_);
  // Listed only once the desktop has accepted it. The duplicate check above still holds although
  // mutex_ was released in between, because changes_ keeps other registrations out.
  registered_.push_back(*parsed);
  return {};
}

std::expected<void, std::string> GlobalShortcutService::unregister_shortcut(const std::string& text) {
  auto parsed = parse_shortcut(text);
  if (!parsed) return std::unexpected(parsed.error());
  std::lock_guard changes(changes_);
  DesktopShellPtr shell;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(registered_.begin(), registered_.end(), *parsed);
    if (it == registered_.end()) return std::unexpected("快捷键未注册: " + text);
    // Leaves the list before the desktop lets go of it, so a hotkey arriving in between is turned
    // away by trigger.
    registered_.erase(it);
    shell = shell_;
  }
  if (shell) shell->unregister_hotkey(*parsed);
  return {};
}

void GlobalShortcutService::unregister_all() {
  std::lock_guard changes(changes_);
  std::vector<Shortcut> removed;
  DesktopShellPtr shell;
  {
    std::lock_guard lock(mutex_);
    // The swap empties the list in one step, so no removed shortcut triggers any more while the
    // desktop drops them one by one.
    removed.swap(registered_);
    shell = shell_;
  }
  if (shell)
    for (auto& shortcut : removed) shell->unregister_hotkey(shortcut);
}

bool GlobalShortcutService::is_registered(const std::string& text) const {
  auto parsed = parse_shortcut(text);
  // Text that cannot be parsed counts as not registered rather than as an error.
  if (!parsed) return false;
  std::lock_guard lock(mutex_);
  return std::find(registered_.begin(), registered_.end(), *parsed) != registered_.end();
}

std::vector<std::string> GlobalShortcutService::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& s : registered_) out.push_back(s.normalized());
  return out;
}

// Returns whether the shortcut is registered, not whether a handler ran. Takes only mutex_ and
// calls a copy of the handler after releasing it, so the handler may register or unregister
// shortcuts itself.
bool GlobalShortcutService::trigger(const Shortcut& shortcut, ShortcutState state) {
  GlobalShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (std::find(registered_.begin(), registered_.end(), shortcut) == registered_.end()) return false;
    handler = handler_;
  }
  if (handler) handler(shortcut, state);
  return true;
}

void GlobalShortcutService::set_shell(DesktopShellPtr shell) {
  std::lock_guard lock(mutex_);
  shell_ = std::move(shell);
}

// Expects text in the form normalized() writes. It blocks later registrations only; a shortcut
// already in the list stays registered.
void GlobalShortcutService::reserve_by_other_program(const std::string& normalized) {
  std::lock_guard lock(mutex_);
  reserved_.push_back(normalized);
}

}  // namespace vexlo::fw
