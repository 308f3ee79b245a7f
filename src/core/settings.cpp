/*
 * Converts settings between JSON, AppSettings and the settings file, driven by one table, kKeys,
 * that ties each JSON name to a member and its limits. Loading reads and parses the file, merges
 * it over the built-in defaults, clears unusable paste shortcuts, moves old shortcut layouts
 * forward and replaces an update address that is not HTTPS; the last two steps write the file
 * back. Merging reports no errors: a value of the wrong kind leaves the base value, and a number
 * out of range is clamped. Saves run one at a time under a mutex and replace the file by renaming
 * a finished temporary one.
 */
#include "core/settings.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>
#include <variant>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "framework/services.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;

// The real file is about 1.5 KB; anything this large is not a settings file someone edited by hand and
// is set aside instead of being read into memory.
constexpr std::int64_t kMaxSettingsFileBytes = 1024 * 1024;

// Serialises every write of the settings file.
std::mutex g_settings_file_mutex;

using TextField = std::string AppSettings::*;
using BoolField = bool AppSettings::*;
using IntField = std::int64_t AppSettings::*;
using RealField = double AppSettings::*;
using ListField = std::vector<std::string> AppSettings::*;
using VersionField = std::optional<std::int64_t> AppSettings::*;
using Field = std::variant<TextField, BoolField, IntField, RealField, ListField, VersionField>;

// Both ends are allowed values. They are doubles so that integer and real keys can share the type;
// merge_key casts them back for integer keys.
struct Range {
  double min;
  double max;
};

// The member pointer's type picks the branch that reads, checks and prints the value, so a new
// setting of an existing type needs just a row in the table. The choices are a view and must point
// at arrays that live as long as the table.
struct Key {
  std::string_view name;
  Field field;
  std::span<const std::string_view> choices = {};  // text keys: empty means any text
  std::optional<Range> range = std::nullopt;
};

constexpr std::string_view kSummonPositions[] = {"cursor", "center", "remember"};
constexpr std::string_view kThemes[] = {"system", "light", "dark", "mint", "paper", "morandi", "night", "sakura"};
constexpr std::string_view kIntervals[] = {"daily", "weekly", "monthly"};
constexpr std::string_view kAnchors[] = {"topLeft", "bottomLeft"};
constexpr std::string_view kFontFamilies[] = {"Consolas",       "Cascadia Mono",   "Courier New",
                                              "Lucida Console", "Microsoft YaHei", "SimSun"};

// In the order of the file and of every IPC result.
const Key kKeys[] = {
    {"hotkey", &AppSettings::hotkey},
    {"clipboardHotkey", &AppSettings::clipboard_hotkey},
    {"snippetsHotkey", &AppSettings::snippets_hotkey},
    {"favoritesHotkey", &AppSettings::favorites_hotkey},
    {"notesHotkey", &AppSettings::notes_hotkey},
    {"passwordsHotkey", &AppSettings::passwords_hotkey},
    {"quickPasteEnabled", &AppSettings::quick_paste_enabled},
    {"quickPasteHotkeys", &AppSettings::quick_paste_hotkeys},
    {"pinnedPasteHotkeys", &AppSettings::pinned_paste_hotkeys},
    {"summonPosition", &AppSettings::summon_position, kSummonPositions},
    {"maxItems", &AppSettings::max_items, {}, Range{100, 10000}},
    {"retainDays", &AppSettings::retain_days, {}, Range{1, 3650}},
    {"theme", &AppSettings::theme, kThemes},
    {"autoStart", &AppSettings::auto_start},
    {"runAsAdmin", &AppSettings::run_as_admin},
    {"updateUrl", &AppSettings::update_url},
    {"autoUpdateCheck", &AppSettings::auto_update_check},
    {"updateCheckInterval", &AppSettings::update_check_interval, kIntervals},
    {"autoInstallUpdate", &AppSettings::auto_install_update},
    {"skippedUpdateVersion", &AppSettings::skipped_update_version},
    {"lastUpdateCheckAt", &AppSettings::last_update_check_at},
    {"winVTakeover", &AppSettings::win_v_takeover},
    {"maxPinnedItems", &AppSettings::max_pinned_items, {}, Range{1, 20}},
    {"windowBgOpacity", &AppSettings::window_bg_opacity, {}, Range{20, 100}},
    {"notesLineHeight", &AppSettings::notes_line_height, {}, Range{1, 2}},
    {"protectPinnedFavoriteFiles", &AppSettings::protect_pinned_favorite_files},
    {"confirmDeleteEnabled", &AppSettings::confirm_delete_enabled},
    {"cursorAnchor", &AppSettings::cursor_anchor, kAnchors},
    {"previewWinWidth", &AppSettings::preview_win_width, {}, Range{480, 1600}},
    {"previewWinHeight", &AppSettings::preview_win_height, {}, Range{360, 1200}},
    {"previewFontSize", &AppSettings::preview_font_size, {}, Range{10, 24}},
    {"previewFontFamily", &AppSettings::preview_font_family, kFontFamilies},
    {"previewLineHeight", &AppSettings::preview_line_height, {}, Range{1.2, 2.2}},
    {"previewDefaultWrap", &AppSettings::preview_default_wrap},
    {"settingsVersion", &AppSettings::settings_version},
};

// Joins several lambdas into one visitor, so that std::visit calls the one whose parameter matches
// the member pointer held in a Field.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang before 17, used by the fuzzing build).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Gives null both for a missing key and for JSON that is not an object. A key holding JSON null
// gives a non-null pointer, so callers still have to check the kind. The pointer refers into the
// object and lasts no longer than it.
const Json* find_key(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Integers as they are (above the 64-bit range: the limit), numbers with a fraction cut toward zero and
// saturated, booleans as 1 and 0; nothing else.
std::optional<std::int64_t> json_to_i64(const Json& value) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Has to come before the signed test: is_number_integer is also true for unsigned values, and
  // reading one above the signed maximum as int64 would turn it negative.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double v = value.get<double>();
    if (std::isnan(v)) return 0;
    // This is 2^63, one more than the int64 maximum, which a double cannot hold exactly. Casting a
    // double at or above it would be undefined, so such values saturate first. Inside the range,
    // 7.9 becomes 7 and -7.9 becomes -7.
    if (v >= 9223372036854775808.0) return kMax;
    if (v <= -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(std::trunc(v));
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return std::nullopt;
}

std::optional<std::int64_t> key_as_i64(const Json& object, std::string_view name) {
  const Json* value = find_key(object, name);
  return value ? json_to_i64(*value) : std::nullopt;
}

bool key_is_text(const Json& object, std::string_view name, std::string_view text) {
  const Json* value = find_key(object, name);
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// Writes one key into `out`, which already holds the base value. Each branch first checks the JSON
// kind, so an absent or unsuitable value leaves the base in place; the version is the exception.
void merge_key(const Key& key, const Json* value, AppSettings& out) {
  std::visit(
      Overloaded{
          [&](TextField field) {
            if (!value || !value->is_string()) return;
            const auto& text = value->get_ref<const std::string&>();
            // The match is exact, including case: "Dark" is not among the themes and leaves the
            // base theme.
            if (key.choices.empty() || std::find(key.choices.begin(), key.choices.end(), text) != key.choices.end()) {
              out.*field = text;
            }
          },
          [&](BoolField field) {
            if (value && value->is_boolean()) out.*field = value->get<bool>();
          },
          [&](IntField field) {
            if (value) {
              if (auto v = json_to_i64(*value)) out.*field = *v;
            }
            // Runs even when the key is absent, so a base value out of range is corrected as well.
            // For maxItems, 50 becomes 100 and 20000 becomes 10000, while the text "500" is
            // ignored and the base is clamped.
            if (key.range) {
              out.*field = std::clamp(out.*field, static_cast<std::int64_t>(key.range->min),
                                      static_cast<std::int64_t>(key.range->max));
            }
          },
          [&](RealField field) {
            if (value && value->is_number()) {
              double v = value->get<double>();
              // std::clamp hands a NaN back unchanged, so it has to be stopped before it reaches
              // the field.
              if (std::isfinite(v)) out.*field = v;
            }
            if (key.range) out.*field = std::clamp(out.*field, key.range->min, key.range->max);
          },
          [&](ListField field) {
            if (!value || !value->is_array()) return;
            auto& list = out.*field;
            // The base fixes the length of the list: further elements are ignored, and a slot
            // whose element is missing or not a text keeps its base entry. With three base
            // entries, ["Alt+7", 5] changes just the first.
            for (std::size_t i = 0; i < list.size() && i < value->size(); ++i) {
              const Json& element = (*value)[i];
              if (element.is_string()) list[i] = element.get<std::string>();
            }
          },
          [&](VersionField field) {
            // Never carried over from the base: the version describes the JSON that was read.
            std::optional<std::int64_t> v = value ? json_to_i64(*value) : std::nullopt;
            // An absent or unreadable version becomes 0, the same value load_settings treats as
            // the first layout.
            out.*field = v.value_or(0);
          },
      },
      key.field);
}

std::string format_real(double value) {
  std::string text = fmt::format("{}", value);
  // fmt prints a whole double without a fraction, so 100 would look like an integer in the file;
  // it becomes "100.0", while 1.5 stays as it is. The letters in the search keep exponents, "inf"
  // and "nan" from getting the suffix.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// dump adds the quotes and escapes, and throws on text that is not valid UTF-8; settings_file_text
// catches that.
std::string quote(const std::string& text) { return Json(text).dump(); }

bool starts_with_https(std::string_view url) {
  constexpr std::string_view kPrefix = "https://";
  if (url.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return false;
  }
  return true;
}

// Keeps a file that cannot be used under "settings.corrupt-<unix ms>" so that nothing the user wrote is
// lost when the defaults are saved over it later.
void set_aside_corrupt_file(const std::filesystem::path& path) {
  std::filesystem::path backup = path;
  backup.replace_extension(fmt::format("corrupt-{}", now_unix_ms()));
  std::error_code ec;
  std::filesystem::rename(path, backup, ec);
  write_log(LogLevel::Warn, fmt::format("[settings] 设置文件已损坏，原文件备份为 {}", path_to_utf8(backup)));
}

// A hand-edited file may give a quick-paste list a shortcut that an earlier setting already uses, or
// one that cannot be read: every later save would be refused for it until the user found the entry. Such
// an entry is dropped (left empty, no shortcut) with a WARN naming it.
void drop_unusable_list_hotkeys(AppSettings& settings) {
  // Shortcuts already spoken for, in order of precedence: the single hotkeys, then the quick-paste
  // entries, then the pinned-paste ones. A later duplicate loses. Parsed shortcuts are compared,
  // not their texts, and a single hotkey that does not parse is passed over here.
  std::vector<fw::Shortcut> taken;
  for (const std::string* single : {&settings.hotkey, &settings.clipboard_hotkey, &settings.snippets_hotkey,
                                    &settings.favorites_hotkey, &settings.notes_hotkey, &settings.passwords_hotkey}) {
    if (auto parsed = fw::parse_shortcut(trim_white_space(*single))) taken.push_back(*parsed);
  }
  const std::pair<std::vector<std::string>*, const char*> lists[] = {
      {&settings.quick_paste_hotkeys, "快速粘贴第 {} 条"}, {&settings.pinned_paste_hotkeys, "置顶粘贴第 {} 条"}};
  for (const auto& [list, label_format] : lists) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      std::string& entry = (*list)[i];
      const std::string trimmed = trim_white_space(entry);
      if (trimmed.empty()) continue;
      // The label counts from 1 for the reader. fmt::runtime is needed because the pattern comes
      // from the table above and is not a compile-time constant.
      const std::string label = fmt::format(fmt::runtime(label_format), i + 1);
      auto parsed = fw::parse_shortcut(trimmed);
      const bool repeated = parsed && std::find(taken.begin(), taken.end(), *parsed) != taken.end();
      if (parsed && !repeated) {
        taken.push_back(*parsed);
        continue;
      }
      write_log(LogLevel::Warn, fmt::format("[settings] 设置文件中{}的快捷键 {} {}，已忽略该项", label,
                                            sanitize_log_text(trimmed), repeated ? "与其他快捷键重复" : "无法识别"));
      // Emptied rather than erased, because an entry's position says which item it pastes; erasing
      // it would shift all the later ones.
      entry.clear();
    }
  }
}

}  // namespace

AppSettings default_settings() { return AppSettings{}; }

AppSettings clone_settings(const AppSettings& settings) { return settings; }

// One known key is enough, whatever its value: {"theme": 5} counts as a settings document, {} does
// not.
bool is_settings_document(const Json& json) {
  if (!json.is_object()) return false;
  for (const Key& key : kKeys)
    if (json.contains(key.name)) return true;
  return false;
}

AppSettings merge_settings_json(const Json& json, const AppSettings& base) {
  AppSettings out = base;
  for (const Key& key : kKeys) merge_key(key, find_key(json, key.name), out);
  // Installing updates automatically implies checking for them. This must follow the loop, when
  // both flags have their final values; otherwise a later key could undo it.
  out.auto_update_check = out.auto_update_check || out.auto_install_update;
  return out;
}

std::filesystem::path settings_file_path(const std::filesystem::path& data_dir) { return data_dir / "settings.json"; }

nlohmann::ordered_json settings_to_json(const AppSettings& settings) {
  // ordered_json keeps the order of insertion, so the result follows the table; the plain Json
  // type would sort the keys by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const Key& key : kKeys) {
    std::string name(key.name);
    std::visit(Overloaded{
                   [&](VersionField field) {
                     if (settings.*field) out[name] = *(settings.*field);
                   },
                   [&](auto field) { out[name] = settings.*field; },
               },
               key.field);
  }
  return out;
}

// Lays the text out by hand, with two spaces before each key and each list element on its own
// line. A text that cannot be written as JSON comes back as an error, and save_settings_file then
// returns before touching the disk.
std::expected<std::string, std::string> settings_file_text(const AppSettings& settings) {
  try {
    std::string text = "{";
    bool first = true;
    for (const Key& key : kKeys) {
      std::string value;
      std::visit(Overloaded{
                     [&](TextField field) { value = quote(settings.*field); },
                     [&](BoolField field) { value = settings.*field ? "true" : "false"; },
                     [&](IntField field) { value = std::to_string(settings.*field); },
                     [&](RealField field) { value = format_real(settings.*field); },
                     [&](ListField field) {
                       const auto& list = settings.*field;
                       if (list.empty()) {
                         value = "[]";
                         return;
                       }
                       value = "[";
                       for (std::size_t i = 0; i < list.size(); ++i) {
                         value += (i ? ",\n    " : "\n    ") + quote(list[i]);
                       }
                       value += "\n  ]";
                     },
                     [&](VersionField field) {
                       if (settings.*field) value = std::to_string(*(settings.*field));
                     },
                 },
                 key.field);
      // An empty value means an unset version. The other kinds give at least one character, since
      // even an empty text is written as two quotes.
      if (value.empty()) continue;
      text += first ? "\n  " : ",\n  ";
      first = false;
      text += quote(std::string(key.name)) + ": " + value;
    }
    text += first ? "}" : "\n}";
    return text;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<void, std::string> save_settings_file(const std::filesystem::path& path, const AppSettings& settings) {
  // Held from building the text to the rename, because every save uses the same temporary name and
  // two at once would overwrite each other's file.
  std::lock_guard lock(g_settings_file_mutex);
  auto text = settings_file_text(settings);
  if (!text) return std::unexpected(text.error());

  std::filesystem::path temp = path;
  // Gives "settings.json.tmp" beside the real file; being in the same folder lets the rename below
  // replace the target without a copy.
  temp.replace_extension("json.tmp");
  if (std::error_code error = write_file_durably(temp, *text)) {
    return std::unexpected(fmt::format("写入设置失败: {}", error.message()));
  }

  std::error_code ec;
  // The old file stays in place until the new text has been written in full, so a failure before
  // this point leaves the previous settings readable.
  std::filesystem::rename(temp, path, ec);
  if (ec) return std::unexpected(fmt::format("保存设置失败: {}", ec.message()));
  return {};
}

AppSettings load_settings(const std::filesystem::path& path) { return load_settings(path, default_settings()); }

// `unusable_file` is what the caller gets when no settings can be taken from the file. A file that
// does hold an object is merged over the built-in defaults instead, so values from `unusable_file`
// do not mix with it.
AppSettings load_settings(const std::filesystem::path& path, const AppSettings& unusable_file) {
  AppSettings defaults = default_settings();
  std::string text;
  switch (read_regular_file(path, kMaxSettingsFileBytes, text)) {
    // The file is left where it is, since nothing is known about its content; one that is too
    // large or does not parse is renamed away.
    case ReadOutcome::Unreadable:
      return clone_settings(unusable_file);
    case ReadOutcome::TooLarge:
      set_aside_corrupt_file(path);
      return clone_settings(unusable_file);
    case ReadOutcome::Text:
      break;
  }
  // The JSON reader would skip a byte-order mark; the file format has none, so such a file is corrupt.
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // A leading byte-order mark is turned into a discarded value, so that it takes the same way out
  // as a parse failure.
  Json json = text.starts_with(kBom) ? Json(Json::value_t::discarded) : parse_json(text);
  if (json.is_discarded()) {
    set_aside_corrupt_file(path);
    return clone_settings(unusable_file);
  }
  if (!json.is_object()) return clone_settings(unusable_file);

  AppSettings settings = merge_settings_json(json, defaults);
  drop_unusable_list_hotkeys(settings);

  // Files of the first layout had the clipboard view on Alt+1 taken by snippets and notes on Alt+3.
  std::optional<std::int64_t> version = key_as_i64(json, "settingsVersion");
  // An absent version, a 0 and a value that is no number all count as the first layout. The tests
  // below read the JSON and not the merged settings, so a default shortcut cannot set them off. A
  // file with snippets on Alt+1 and notes on Alt+3 ends with the clipboard on Alt+1, snippets on
  // Alt+3 and notes on Alt+4.
  if (!version || *version == 0) {
    if (key_is_text(json, "snippetsHotkey", "Alt+1")) {
      settings.clipboard_hotkey = "Alt+1";
      settings.snippets_hotkey = "Alt+3";
    }
    if (key_is_text(json, "notesHotkey", "Alt+3")) settings.notes_hotkey = "Alt+4";
    // Stored right away, so that the next load judges the file by its new version. A failed save
    // does not stop the load: the caller still gets the updated settings.
    settings.settings_version = kCurrentSettingsVersion;
    (void)save_settings_file(path, settings);
  }

  // An empty address is let through as it is. This also covers addresses typed into the file by
  // hand, and the replacement is saved so that the warning does not return at each start.
  if (!settings.update_url.empty() && !starts_with_https(settings.update_url)) {
    write_log(LogLevel::Warn, fmt::format("[settings] 更新地址 {} 不是 HTTPS，已回退默认地址",
                                          sanitize_log_text(settings.update_url)));
    settings.update_url = default_update_url();
    (void)save_settings_file(path, settings);
  }
  return settings;
}

}  // namespace vexlo
