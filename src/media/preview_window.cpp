/*
 * Turns a stored record into preview cards, publishes them as the preview's shared state and shows
 * the window that displays them. The open commands read their row under the database lock, release
 * it and hand the record to show_preview_window. That fills the state before a new window is
 * built, so a page that has just started can pull its content through get_preview_state, while a
 * window already open gets the same content pushed as an event. The path map written in the same
 * step is what the path checks consult, so a file is admitted only while the current entry lists
 * it.
 */
#include "media/preview_window.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "core/settings_snapshot.hpp"
#include "core/state.hpp"
#include "core/ui_records.hpp"
#include "clipboard/image_data_url.hpp"
#include "clipboard/paste.hpp"
#include "desktop/caption_strip.hpp"
#include "desktop/desktop_clock.hpp"
#include "desktop/panel.hpp"
#include "desktop/panel_events.hpp"
#include "desktop/window_builder.hpp"
#include "platform/windows.hpp"
#include "storage/preview_cache.hpp"
#include "storage/rows.hpp"
#include "util/path_text.hpp"
#include "util/text_case.hpp"
#include "util/json_parse.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

constexpr platform::Hwnd kHwndTopmost = static_cast<platform::Hwnd>(-1);

// The zero position and size are ignored because of the no-move and no-size flags; only the
// stacking order changes, and the no-activate flag leaves the focus where it is.
void set_window_topmost(platform::Hwnd hwnd) {
  (void)platform::set_window_pos(hwnd, kHwndTopmost, 0, 0, 0, 0,
                                 platform::kSwpNoMove | platform::kSwpNoSize | platform::kSwpNoActivate);
}

// Blocks for 200 ms before repeating the show, topmost and caption steps, so show_preview_window
// runs it on a thread of its own.
void raise_preview_window(platform::Hwnd hwnd) {
  desktop_sleep_ms(kPreviewRaiseDelayMs);
  platform::show_window(hwnd, platform::kSwShowNoActivate);
  set_window_topmost(hwnd);
  strip_window_caption(hwnd);
}

// Expects a JSON object with a "paths" array; malformed text or any other shape gives no cards
// rather than an error.
std::vector<PreviewFile> files_entry_cards(const std::string& content) {
  std::vector<PreviewFile> files;
  auto json = parse_json(content);
  if (json.is_discarded() || !json.is_object()) return files;
  auto paths = json.find("paths");
  if (paths == json.end() || !paths->is_array()) return files;
  // One cursor serves all calls: next_preview_file has to move it forward, and the loop ends at
  // its first empty result.
  auto cursor = paths->cbegin();
  while (auto file = next_preview_file(cursor, paths->cend())) files.push_back(std::move(*file));
  return files;
}

std::vector<PreviewFile> image_entry_cards(const HistoryRecord& record, const fs::path& cache_dir) {
  const std::string& content = record.content;
  if (content.size() < 11 || !content.starts_with("data:image/")) return {};
  auto semicolon = content.find(';');
  if (semicolon == std::string::npos) return {};
  // Offset 5 skips "data:". In "data:image/png;base64,..." the semicolon is at 14, so the 9
  // characters from 5 on are "image/png" and the extension is "png".
  std::string extension = picture_extension_for_mime(std::string_view(content).substr(5, semicolon - 5));
  auto bytes = decode_image_data_url(content);
  if (!bytes || bytes->empty()) return {};
  std::error_code ec;
  fs::create_directories(cache_dir, ec);
  if (ec) return {};
  // The name depends only on the id and the extension, so previewing a record again overwrites its
  // earlier copy instead of adding another.
  std::string name = std::string(kPreviewCacheFilePrefix) + std::to_string(record.id) + "." + extension;
  fs::path path = cache_dir / name;
  if (!write_file_and_free(path, std::move(*bytes))) return {};
  auto size = fs::file_size(path, ec);
  // The copy is already written here, so a failed size query still gives a card, with size 0.
  return {PreviewFile{name, path_to_utf8(path), ec ? 0 : static_cast<std::uint64_t>(size), "image"}};
}

// The value carried out of the state, so that serialising never happens under its lock.
struct PreviewSnapshot {
  HistoryRecord record;
  std::vector<PreviewFile> files;
  std::optional<std::string> title;
};

}  // namespace

std::expected<std::int64_t, std::string> validate_entry_id(std::int64_t id) {
  if (id <= 0) return std::unexpected(std::string(kInvalidEntryId));
  return id;
}

// The keys were lower-cased when registered, so the request must go through the same function:
// "C:\A\X.MD" finds the key "c:\a\x.md" and gets back the spelling the entry listed.
std::optional<std::string> registered_original_path(const PreviewState& state, const std::string& path) {
  auto it = state.registered_paths.find(unicode_lower(path));
  if (it == state.registered_paths.end()) return std::nullopt;
  return it->second;
}

bool preview_state_admits(const PreviewState& state, const std::string& path) {
  return registered_original_path(state, path).has_value();
}

std::optional<std::string> registered_preview_path(const fw::AppHandle& app, const std::string& path) {
  auto state = app.try_state<AppState>();
  if (!state) return std::nullopt;
  // The lock guard is a temporary that lives to the end of this statement, so both the lookup and
  // the copy of the result happen under the mutex.
  return registered_original_path(*state->preview_state.lock(), path);
}

bool is_registered_preview_path(const fw::AppHandle& app, const std::string& path) {
  return registered_preview_path(app, path).has_value();
}

std::string picture_extension_for_mime(std::string_view mime) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"image/png", "png"},   {"image/jpeg", "jpg"},  {"image/gif", "gif"},     {"image/bmp", "bmp"},
      {"image/webp", "webp"}, {"image/tiff", "tiff"}, {"image/x-icon", "ico"},
  };
  for (const auto& [type, extension] : kTable) {
    if (type == mime) return std::string(extension);
  }
  return "png";
}

// Only the image branch writes to disk, so show_preview_window calls this with the cache lock
// held. A "text" record has no cards.
std::vector<PreviewFile> build_preview_files(const HistoryRecord& record, const fs::path& cache_dir) {
  if (record.content_type == "files") return files_entry_cards(record.content);
  if (record.content_type == "image") return image_entry_cards(record, cache_dir);
  return {};
}

std::expected<void, std::string> write_file_and_free(const fs::path& path, std::vector<std::uint8_t> bytes) {
  std::vector<std::uint8_t> owned = std::move(bytes);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::string(std::strerror(errno)));
  out.write(reinterpret_cast<const char*>(owned.data()), static_cast<std::streamsize>(owned.size()));
  // Closing before the check flushes the stream, so a disk that fills up only at this point is
  // still reported.
  out.close();
  // EIO stands in when errno is 0, as the message would otherwise describe success.
  if (!out) return std::unexpected(std::string(std::strerror(errno ? errno : EIO)));
  return {};
}

OrderedJson serialize_preview_content(const HistoryRecord& record, const std::vector<PreviewFile>& files,
                                      const std::optional<std::string>& title) {
  OrderedJson out = OrderedJson::object();
  to_json(out["record"], record);
  OrderedJson list = OrderedJson::array();
  for (const auto& file : files) {
    OrderedJson item;
    to_json(item, file);
    list.push_back(std::move(item));
  }
  out["files"] = std::move(list);
  out["title"] = title ? OrderedJson(*title) : OrderedJson(nullptr);
  return out;
}

std::expected<void, std::string> show_preview_window(const fw::AppHandle& app, HistoryRecord record,
                                                     std::optional<std::string> title) {
  auto state = app.state<AppState>();
  std::vector<PreviewFile> files;
  {
    // Held from writing the picture copy until its path is registered, so no other holder of this
    // lock finds a copy that the state does not list yet. The slow decoding and writing come
    // before the preview_state mutex is taken.
    std::lock_guard cache_guard(state->preview_cache_lock);
    files = build_preview_files(record, state->data_dir / kPreviewCacheFolder);
    std::map<std::string, std::string> registered;
    // emplace keeps the first entry: of two listed paths that differ only in letter case, the
    // later one resolves to the earlier.
    for (const auto& file : files) registered.emplace(unicode_lower(file.path), file.path);
    auto preview = state->preview_state.lock();
    preview->record = record;
    preview->files = files;
    preview->title = title;
    preview->registered_paths = std::move(registered);
  }

  // Both locks are released and the state is already replaced; a window that fails to build below
  // does not undo that.
  auto window = app.get_window("preview");
  if (!window) {
    AppSettings settings = snapshot_settings(*state);
    fw::LogicalSize size{static_cast<double>(settings.preview_win_width),
                         static_cast<double>(settings.preview_win_height)};
    auto built = app.build_window(window_config(kPreviewWindowSpec, is_virtual_machine(), size));
    if (!built) return std::unexpected(built.error());
    // Focus is switched off until the window has been shown, so that showing it does not take the
    // keyboard from the window in use.
    window = *built;
    (void)window->set_focusable(false);
    platform::Hwnd hwnd = window->alive() ? window->native_handle() : 0;
    strip_window_caption(hwnd);
    // Attached before the window is shown, so events from the first showing reach it. The handle
    // is captured by value because the handler outlives this call.
    window->on_window_event([app](const fw::WindowEvent& event) { handle_preview_window_event(app, event); });
    (void)place_side_window(app, "preview");
    (void)window->show();
    (void)window->set_focusable(true);
    request_caption_strip(hwnd);
    (void)fw::spawn_named_thread("", [hwnd] { raise_preview_window(hwnd); });
    return {};
  }

  (void)place_side_window(app, "preview");
  if (window->alive()) {
    platform::Hwnd hwnd = window->native_handle();
    platform::show_window(hwnd, platform::kSwShowNoActivate);
    strip_window_caption(hwnd);
    auto on_top = window->is_always_on_top();
    // A failed query counts as on top; only a window known to have been taken off the top is left
    // there.
    if (!on_top || *on_top) set_window_topmost(hwnd);
  }
  (void)app.emit_to("preview", "preview:content", serialize_preview_content(record, files, title));
  return {};
}

namespace preview_commands {

CommandResult open_preview(const CommandContext& context, const CommandArgs& args) {
  auto id = validate_entry_id(args.i64("recordId"));
  if (!id) return std::unexpected(id.error());
  auto state = context.app.state<AppState>();
  std::optional<HistoryRecord> record;
  {
    auto db = state->db.lock();
    auto found = get_history_record(*db, *id);
    if (!found) return std::unexpected(found.error());
    record = std::move(*found);
  }
  // A missing row is not an error: the caller gets null and the current preview stays as it is.
  if (!record) return OrderedJson(nullptr);
  {
    auto db = state->db.lock();
    // Must come before the cards are built, because image_entry_cards decodes the picture from the
    // record's content.
    auto resolved = resolve_full_image_content(*db, record->content, record->content_type, record->id);
    if (!resolved) return std::unexpected(resolved.error());
    record->content = std::move(*resolved);
  }
  if (auto shown = show_preview_window(context.app, std::move(*record), std::nullopt); !shown) {
    return std::unexpected(shown.error());
  }
  return OrderedJson(nullptr);
}

CommandResult open_snippet_preview(const CommandContext& context, const CommandArgs& args) {
  auto id = validate_entry_id(args.i64("snippetId"));
  if (!id) return std::unexpected(id.error());
  auto state = context.app.state<AppState>();
  std::optional<SnippetRecord> snippet;
  {
    auto db = state->db.lock();
    auto stmt = db->prepare_cached("SELECT * FROM snippets WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(*id); !bound) return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto mapped = map_snippet_row(*stmt);
      if (!mapped) return std::unexpected(mapped.error());
      snippet = std::move(*mapped);
    }
  }
  if (!snippet) return OrderedJson(nullptr);
  std::optional<std::string> title;
  // An empty title stays unset, so the page receives null instead of an empty string.
  if (!snippet->title.empty()) title = snippet->title;
  HistoryRecord record;
  // The negated id keeps snippets apart from history records, whose ids are above 0: snippet 7 is
  // shown as record -7.
  record.id = -snippet->id;
  record.content = std::move(snippet->content);
  record.content_type = "text";
  record.preview = title;
  record.created_at = snippet->updated_at;
  if (auto shown = show_preview_window(context.app, std::move(record), title); !shown) {
    return std::unexpected(shown.error());
  }
  return OrderedJson(nullptr);
}

CommandResult get_preview_state(const CommandContext& context, const CommandArgs&) {
  std::optional<PreviewSnapshot> snapshot;
  {
    auto preview = context.app.state<AppState>()->preview_state.lock();
    if (preview->record) snapshot = PreviewSnapshot{*preview->record, preview->files, preview->title};
  }
  if (!snapshot) return OrderedJson(nullptr);
  return serialize_preview_content(snapshot->record, snapshot->files, snapshot->title);
}

CommandResult close_preview(const CommandContext& context, const CommandArgs&) {
  close_preview_window(context.app);
  return OrderedJson(nullptr);
}

CommandResult set_preview_always_on_top(const CommandContext& context, const CommandArgs& args) {
  // Acts on the window that sent the command, found by its label, not on a fixed one.
  auto window = context.app.get_window(context.window_label);
  if (!window) return std::unexpected(std::string("window not found"));
  if (auto set = window->set_always_on_top(args.boolean("enabled")); !set) return std::unexpected(set.error());
  if (window->alive()) request_caption_strip(window->native_handle());
  return OrderedJson(nullptr);
}

}  // namespace preview_commands
}  // namespace vexlo
