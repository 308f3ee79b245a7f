#include "platform/clipboard.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/input.hpp"
#include "platform/process.hpp"
#include "platform/sim/clipboard_sim.hpp"
#include "platform/sim/machine.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/utf16.hpp"

namespace vexlo::sim {

namespace {

using Clock = std::chrono::steady_clock;

struct StoredFormat {
  std::uint32_t id = 0;
  std::vector<std::uint8_t> data;
};

struct Clipboard {
  std::mutex mutex;
  std::uint32_t sequence = 1;
  std::vector<StoredFormat> formats;
  std::optional<std::thread::id> open_thread;  // a thread of this program has it open
  bool changed_in_session = false;
  bool other_holds = false;                    // another program has it open
  std::optional<Clock::time_point> other_until;  // none: until released
  platform::Hwnd open_window = 0;                // the window it is open with (ours or the other program's)
  platform::Hwnd owner = 0;  // GetClipboardOwner: the window it was open with at the last EmptyClipboard
  std::map<std::string, std::uint32_t> registered;  // lower-cased name → id
  std::map<std::uint32_t, std::string> registered_names;
  std::uint32_t next_registered = 0xC000;
  std::set<platform::Hwnd> listeners;
  ClipboardFaults faults;
  std::function<void()> before_owned_open;
};

Clipboard& clipboard() {
  static Clipboard c;
  return c;
}

const std::map<std::uint32_t, std::string>& standard_names() {
  static const std::map<std::uint32_t, std::string> names = {
      {1, "CF_TEXT"},         {2, "CF_BITMAP"},  {7, "CF_OEMTEXT"}, {8, "CF_DIB"},
      {13, "CF_UNICODETEXT"}, {15, "CF_HDROP"},  {16, "CF_LOCALE"}, {17, "CF_DIBV5"},
  };
  return names;
}

bool take(int& counter) {
  if (counter == 0) return false;
  if (counter > 0) --counter;
  return true;
}

// Whether another program holds the clipboard now; an expired hold ends here.
bool other_holds_locked(Clipboard& c) {
  if (c.other_holds && c.other_until && Clock::now() >= *c.other_until) {
    c.other_holds = false;
    c.other_until.reset();
    if (!c.open_thread) c.open_window = 0;
  }
  return c.other_holds;
}

bool open_by_caller_locked(const Clipboard& c) { return c.open_thread && *c.open_thread == std::this_thread::get_id(); }

std::uint32_t register_locked(Clipboard& c, std::string_view name) {
  std::string key = ascii_lower(name);
  if (auto it = c.registered.find(key); it != c.registered.end()) return it->second;
  std::uint32_t id = c.next_registered++;
  c.registered[key] = id;
  c.registered_names[id] = std::string(name);
  return id;
}

// Another program names standard formats by their CF_ names and registers the others.
std::uint32_t foreign_format_id_locked(Clipboard& c, std::string_view name) {
  for (auto& [id, std_name] : standard_names())
    if (std_name == name) return id;
  return register_locked(c, name);
}

std::string format_name_locked(const Clipboard& c, std::uint32_t id) {
  if (auto it = standard_names().find(id); it != standard_names().end()) return it->second;
  if (auto it = c.registered_names.find(id); it != c.registered_names.end()) return it->second;
  return "CF_" + std::to_string(id);
}

void set_format_locked(Clipboard& c, std::uint32_t id, std::vector<std::uint8_t> data) {
  ++c.sequence;
  c.changed_in_session = true;
  for (auto& f : c.formats) {
    if (f.id == id) {
      f.data = std::move(data);
      return;
    }
  }
  c.formats.push_back(StoredFormat{id, std::move(data)});
}

void notify_listeners(const std::set<platform::Hwnd>& listeners) {
  for (platform::Hwnd hwnd : listeners) platform::post_message(hwnd, platform::kWmClipboardUpdate);
}

std::vector<std::uint8_t> utf16_block(const std::string& text) {
  std::u16string units = utf8_to_utf16(text);
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2 + 2);
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::optional<std::string> text_of_locked(const Clipboard& c) {
  for (auto& f : c.formats) {
    if (f.id != platform::kCfUnicodeText) continue;
    std::u16string units;
    for (std::size_t i = 0; i + 1 < f.data.size(); i += 2) {
      char16_t u = static_cast<char16_t>(f.data[i] | (f.data[i + 1] << 8));
      if (u == 0) break;
      units += u;
    }
    return utf16_to_utf8(units);
  }
  return std::nullopt;
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::expected<Json, std::string> copy_op(const Json& body) {
  std::expected<void, std::string> done;
  if (body.contains("text")) {
    if (!body["text"].is_string()) return std::unexpected("text 必须是字符串");
    done = other_program_copy_text(body["text"].get<std::string>());
  } else if (body.contains("files")) {
    if (!body["files"].is_array()) return std::unexpected("files 必须是路径数组");
    std::vector<std::string> paths;
    for (auto& p : body["files"]) {
      if (!p.is_string()) return std::unexpected("files 必须是路径数组");
      paths.push_back(p.get<std::string>());
    }
    bool cut = body.contains("cut") && body["cut"].is_boolean() && body["cut"].get<bool>();
    done = other_program_copy_files(paths, cut);
  } else if (body.contains("png_base64")) {
    auto bytes = body["png_base64"].is_string() ? base64_decode(body["png_base64"].get<std::string>()) : std::nullopt;
    if (!bytes) return std::unexpected("png_base64 不是有效的 base64");
    done = other_program_copy_png(*bytes);
  } else if (body.contains("formats")) {
    if (!body["formats"].is_array()) return std::unexpected("formats 必须是数组");
    std::vector<ForeignFormat> formats;
    for (auto& f : body["formats"]) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("base64") ||
          !f["base64"].is_string())
        return std::unexpected("每个格式需要 name 与 base64");
      auto bytes = base64_decode(f["base64"].get<std::string>());
      if (!bytes) return std::unexpected("base64 无效: " + f["name"].get<std::string>());
      formats.push_back(ForeignFormat{f["name"].get<std::string>(), std::move(*bytes)});
    }
    done = other_program_copy(formats);
  } else {
    return std::unexpected("copy 需要 text、files、png_base64 或 formats");
  }
  if (!done) return std::unexpected(done.error());
  // When the change was announced, on the machine's monotonic clock: a caller times the capture from
  // there, not from this answer's arrival, which may come later than the capture for a large copy.
  const auto at = std::chrono::steady_clock::now().time_since_epoch();
  return Json{{"copied_at_us", std::chrono::duration_cast<std::chrono::microseconds>(at).count()}};
}

std::expected<Json, std::string> hold_op(const Json& body) {
  if (!body.contains("ms") || !body["ms"].is_number_integer()) return std::unexpected("ms 必须是整数");
  hold_clipboard(std::chrono::milliseconds(std::max<std::int64_t>(0, body["ms"].get<std::int64_t>())));
  return Json::object();
}

[[maybe_unused]] const bool kOpsRegistered = [] {
  register_op("copy", copy_op);
  register_op("hold-clipboard", hold_op);
  register_state_key("clipboard", [] { return clipboard_state(); });
  return true;
}();

}  // namespace

// Used by the simulated message windows and keyboard (input.cpp).
bool consume_window_fault(bool module) {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  return take(module ? c.faults.module_handle : c.faults.create_window);
}

Json clipboard_snapshot_for_paste() {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  Json names = Json::array();
  for (auto& f : c.formats) names.push_back(format_name_locked(c, f.id));
  auto text = text_of_locked(c);
  return Json{{"formats", names}, {"text", text ? Json(*text) : Json(nullptr)}};
}

std::expected<void, std::string> other_program_copy(const std::vector<ForeignFormat>& formats) {
  auto& c = clipboard();
  std::set<platform::Hwnd> listeners;
  {
    std::lock_guard lock(c.mutex);
    if (other_holds_locked(c) || c.open_thread) return std::unexpected("剪贴板正被占用");
    ++c.sequence;
    c.formats.clear();
    c.owner = 0;  // a window of that program, none of ours
    for (auto& f : formats) set_format_locked(c, foreign_format_id_locked(c, f.name), f.data);
    listeners = c.listeners;
  }
  notify_listeners(listeners);
  return {};
}

std::expected<void, std::string> other_program_copy_text(const std::string& text) {
  return other_program_copy({ForeignFormat{"CF_UNICODETEXT", utf16_block(text)}});
}

std::expected<void, std::string> other_program_copy_files(const std::vector<std::string>& paths, bool cut) {
  std::vector<std::uint8_t> drop;
  append_u32(drop, 20);
  append_u32(drop, 0);
  append_u32(drop, 0);
  append_u32(drop, 0);
  append_u32(drop, 1);
  for (auto& p : paths) {
    auto block = utf16_block(p);
    drop.insert(drop.end(), block.begin(), block.end());
  }
  drop.push_back(0);
  drop.push_back(0);
  std::vector<std::uint8_t> effect;
  append_u32(effect, cut ? 2 : 5);  // a file manager offers copy + link for a copy
  return other_program_copy({ForeignFormat{"CF_HDROP", drop}, ForeignFormat{"Preferred DropEffect", effect}});
}

std::expected<void, std::string> other_program_copy_png(const std::vector<std::uint8_t>& png) {
  return other_program_copy({ForeignFormat{"PNG", png}});
}

void before_next_owned_open(std::function<void()> action) {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  c.before_owned_open = std::move(action);
}

void hold_clipboard(std::optional<std::chrono::milliseconds> duration, platform::Hwnd window) {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  c.other_holds = true;
  c.open_window = window;
  c.other_until = duration ? std::optional(Clock::now() + *duration) : std::nullopt;
}

void release_clipboard_hold() {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  c.other_holds = false;
  c.other_until.reset();
  c.open_window = 0;
}

void set_clipboard_faults(const ClipboardFaults& faults) {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  c.faults = faults;
}

Json clipboard_state() {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  Json open_by = nullptr;
  if (other_holds_locked(c)) {
    open_by = kOtherProgramPid;
  } else if (c.open_thread) {
    open_by = platform::current_process_id();
  }
  Json formats = Json::array();
  for (auto& f : c.formats)
    formats.push_back({{"id", f.id}, {"name", format_name_locked(c, f.id)}, {"base64", base64_encode(f.data)}});
  return Json{{"sequence", c.sequence}, {"open_by", open_by}, {"owner", c.owner}, {"formats", formats}};
}

void reset_clipboard() {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  // The number moves on as an empty does, never back: a sequence seen before the reset (by a thread
  // of an earlier test still waiting) cannot pass for the clipboard after it.
  ++c.sequence;
  c.formats.clear();
  c.open_thread.reset();
  c.changed_in_session = false;
  c.other_holds = false;
  c.other_until.reset();
  c.open_window = 0;
  c.owner = 0;
  c.faults = ClipboardFaults{};
  c.before_owned_open = nullptr;
}

}  // namespace vexlo::sim

namespace vexlo::platform {

using sim::clipboard;

std::uint32_t clipboard_sequence_number() {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  return c.sequence;
}

bool open_clipboard(Hwnd owner) {
  auto& c = clipboard();
  std::function<void()> before;
  if (owner != 0) {
    std::lock_guard lock(c.mutex);
    before = std::exchange(c.before_owned_open, nullptr);
  }
  if (before) before();
  std::lock_guard lock(c.mutex);
  if (sim::take(c.faults.open) || sim::other_holds_locked(c)) return false;
  if (c.open_thread) return *c.open_thread == std::this_thread::get_id();
  c.open_thread = std::this_thread::get_id();
  c.open_window = owner;
  c.changed_in_session = false;
  return true;
}

Hwnd open_clipboard_window() {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  return sim::other_holds_locked(c) || c.open_thread ? c.open_window : 0;
}

bool close_clipboard() {
  auto& c = clipboard();
  std::set<Hwnd> listeners;
  {
    std::lock_guard lock(c.mutex);
    if (!sim::open_by_caller_locked(c)) return false;
    c.open_thread.reset();
    c.open_window = 0;
    if (c.changed_in_session) listeners = c.listeners;
    c.changed_in_session = false;
  }
  sim::notify_listeners(listeners);
  return true;
}

bool empty_clipboard() {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  if (!sim::open_by_caller_locked(c) || sim::take(c.faults.empty)) return false;
  ++c.sequence;
  c.changed_in_session = true;
  c.formats.clear();
  c.owner = c.open_window;
  return true;
}

int count_clipboard_formats() {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  return static_cast<int>(c.formats.size());
}

std::vector<std::uint32_t> clipboard_formats() {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  std::vector<std::uint32_t> ids;
  if (!sim::open_by_caller_locked(c)) return ids;
  for (auto& f : c.formats) ids.push_back(f.id);
  return ids;
}

std::optional<std::vector<std::uint8_t>> get_clipboard_data(std::uint32_t format) {
  std::vector<std::uint8_t> copy;
  if (!get_clipboard_data_into(format, copy)) return std::nullopt;
  return copy;
}

bool get_clipboard_data_into(std::uint32_t format, std::vector<std::uint8_t>& out) {
  out.clear();
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  if (!sim::open_by_caller_locked(c)) return false;
  for (auto& f : c.formats) {
    if (f.id != format) continue;
    out.assign(f.data.begin(), f.data.end());
    return true;
  }
  return false;
}

bool read_clipboard_data_in_place(std::uint32_t format, const std::function<void(std::span<const std::uint8_t>)>& read) {
  auto& c = clipboard();
  std::span<const std::uint8_t> bytes;
  {
    std::lock_guard lock(c.mutex);
    if (!sim::open_by_caller_locked(c)) return false;
    auto found = std::find_if(c.formats.begin(), c.formats.end(), [&](const auto& f) { return f.id == format; });
    if (found == c.formats.end()) return false;
    bytes = found->data;
  }
  // Read without the lock, as a program reads a locked block: while this thread keeps the clipboard
  // open nobody else can empty or set it, so the bytes stay where they are.
  read(bytes);
  return true;
}

bool set_clipboard_data(std::uint32_t format, std::vector<std::uint8_t> block) {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  if (!sim::open_by_caller_locked(c)) return false;
  if ((!c.faults.set_data_format || *c.faults.set_data_format == format) && sim::take(c.faults.set_data))
    return false;
  sim::set_format_locked(c, format, std::move(block));
  return true;
}

std::uint32_t register_clipboard_format(std::string_view name) {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  if (name.empty() || sim::take(c.faults.register_format)) return 0;
  return sim::register_locked(c, name);
}

std::optional<std::string> clipboard_format_name(std::uint32_t format) {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  if (sim::standard_names().contains(format) || c.registered_names.contains(format))
    return sim::format_name_locked(c, format);
  return std::nullopt;
}

namespace {

struct DropList {
  std::vector<std::u16string> names;
};

std::optional<DropList> parse_drop_list(std::span<const std::uint8_t> b) {
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24));
  };
  if (b.size() < 20) return std::nullopt;
  std::size_t at = u32(0);
  bool wide = u32(16) != 0;
  DropList list;
  while (at < b.size()) {
    std::u16string name;
    if (wide) {
      while (at + 1 < b.size()) {
        char16_t u = static_cast<char16_t>(b[at] | (b[at + 1] << 8));
        at += 2;
        if (u == 0) break;
        name += u;
      }
    } else {
      while (at < b.size()) {
        char16_t u = b[at++];
        if (u == 0) break;
        name += u;
      }
    }
    if (name.empty()) break;
    list.names.push_back(std::move(name));
  }
  return list;
}

}  // namespace

std::uint32_t drag_query_file_count(std::span<const std::uint8_t> hdrop) {
  auto list = parse_drop_list(hdrop);
  return list ? static_cast<std::uint32_t>(list->names.size()) : 0;
}

std::optional<std::u16string> drag_query_file(std::span<const std::uint8_t> hdrop, std::uint32_t index) {
  auto list = parse_drop_list(hdrop);
  if (!list || index >= list->names.size()) return std::nullopt;
  return list->names[index];
}

std::expected<void, std::string> add_clipboard_format_listener(Hwnd hwnd) {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  if (sim::take(c.faults.add_listener)) return std::unexpected("拒绝访问。 (0x80070005)");
  c.listeners.insert(hwnd);
  return {};
}

bool remove_clipboard_format_listener(Hwnd hwnd) {
  auto& c = clipboard();
  std::lock_guard lock(c.mutex);
  return c.listeners.erase(hwnd) > 0;
}

}  // namespace vexlo::platform
