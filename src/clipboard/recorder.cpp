#include "clipboard/recorder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "core/ui_records.hpp"
#include "clipboard/files_content.hpp"
#include "clipboard/image_data_url.hpp"
#include "clipboard/kept_copies.hpp"
#include "clipboard/monitor.hpp"
#include "platform/clipboard.hpp"
#include "storage/retention.hpp"
#include "storage/search_index.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

template <class T>
nlohmann::json nullable(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

struct Recorded {
  std::optional<HistoryRecord> record;
  std::vector<std::int64_t> removed;
  bool announce = false;
  bool again = false;  // the file could not take the write now: the copy is to be kept
};

// What a new row needs that does not read the database; made before the lock is taken, so an image's
// decoding and scaling keep nobody waiting.
struct NewRow {
  std::optional<std::string> thumb;
  std::string preview;
  std::string hash;
};

NewRow prepare_new_row(const std::string& content, const std::string& type, std::optional<std::string> thumb,
                       bool thumb_later) {
  NewRow row;
  if (type == "image" && !thumb_later) row.thumb = thumb ? std::move(thumb) : make_thumbnail_data_url(content);
  row.preview = history_preview(content, type);
  row.hash = sha256_hex(content);
  // The insert trigger's search keys, a pass over the text that takes milliseconds for a long one.
  std::string search_text = search_text_of(type, content, row.preview);
  SearchKeys keys = compute_search_keys(search_text);
  remember_search_keys(std::move(search_text), std::move(keys));
  return row;
}

// A failed step: logged, and whether the copy is to be kept for a later try (read before the
// transaction rolls back, which sets the connection's error again).
Recorded failed(const DbError& error, std::string_view what, std::string_view message) {
  write_log(LogLevel::Error, fmt::format("{}: {}", what, message));
  return {.again = failure_passes(error)};
}

// Steps run under the database lock; gives what to announce after the lock is released. The copy's
// row gets the time it was made (a kept copy is written later).
Recorded record_locked(Database& db, const std::string& content, const std::string& type, const NewRow& fresh,
                       std::int64_t max_items, std::int64_t made_at) {
  // A capture does not wait for the disk; the upkeep thread makes it durable within a second.
  RelaxedSync relaxed(db);
  // The look for a duplicate, the row and the trim it causes are committed together: one write of the
  // log, one flush to disk, and a write the file cannot take now fails as a whole.
  auto tx = begin_transaction(db);
  if (!tx) return failed(tx.error(), "剪贴板条目入库失败", format_db_error(tx.error()));
  auto existing = find_history_by_content_hash(db, fresh.hash);
  if (!existing) return failed(db.last_error(), "剪贴板查重失败", existing.error());
  if (*existing) {
    const std::int64_t id = (*existing)->id;
    auto moved = db.execute("UPDATE clipboard_history SET created_at = ?1 WHERE id = ?2", made_at, id);
    if (!moved) return failed(db.last_error(), "剪贴板条目入库失败", moved.error());
    (*existing)->created_at = made_at;
    if (auto committed = tx->commit(); !committed)
      return failed(committed.error(), "剪贴板条目入库失败", format_db_error(committed.error()));
    return {std::move(*existing), {}, true};
  }
  auto inserted = db.execute(
      "INSERT INTO clipboard_history (content, content_hash, content_type, preview, source_app, created_at, "
      "is_pinned, thumb) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7)",
      content, fresh.hash, type, fresh.preview, nullptr, made_at, fresh.thumb);
  if (!inserted) return failed(db.last_error(), "剪贴板条目入库失败", inserted.error());
  // The row as written, not read back: a picture's megabytes need not be copied out of the file again.
  HistoryRecord row{db.last_insert_rowid(), content, type, fresh.preview, std::nullopt, made_at, 0, 0,
                    fresh.thumb, std::nullopt};
  std::vector<std::int64_t> removed;
  auto count = count_history_rows(db);
  if (count && *count > max_items) {
    auto trimmed = trim_history_to_max(db, max_items);
    if (trimmed) {
      removed = std::move(*trimmed);
    } else {
      // A failed statement undid only itself: the new row is kept and the next capture trims.
      write_log(LogLevel::Warn, fmt::format("[history] 历史记录裁剪失败: {}", trimmed.error()));
    }
  }
  if (auto committed = tx->commit(); !committed)
    return failed(committed.error(), "剪贴板条目入库失败", format_db_error(committed.error()));
  return {std::move(row), std::move(removed), true};
}

// Large pictures are decoded one at a time: a burst of them waits here rather than filling memory.
std::mutex g_late_thumbnails;
// Thumbnails waiting for that turn. Past a few, a burst's further pictures keep showing themselves
// until the thumbnail backfill of the next start, rather than holding worker threads meanwhile.
std::atomic<int> g_late_thumbnails_waiting{0};
constexpr int kMaxLateThumbnailsWaiting = 4;

// The thumbnail of an image entry announced without one: stored when the row still lacks it, then
// announced again so the page swaps the picture for it. A quit in between leaves the row to the
// thumbnail backfill of the next start.
void make_thumbnail_later(const fw::AppHandle& app, std::int64_t id, std::string content) {
  if (g_late_thumbnails_waiting.fetch_add(1) >= kMaxLateThumbnailsWaiting) {
    g_late_thumbnails_waiting.fetch_sub(1);
    return;
  }
  app.spawn_blocking([app, id, content = std::move(content)] {
    std::lock_guard one_at_a_time(g_late_thumbnails);
    g_late_thumbnails_waiting.fetch_sub(1);
    auto state = app.state<AppState>();
    if (state->quitting.load()) return;
    auto thumb = make_thumbnail_data_url(content);
    if (!thumb) return;
    std::optional<HistoryRecord> record;
    {
      auto db = state->db.lock();
      if (!db->is_open() || state->quitting.load()) return;
      auto changed = db->execute(
          "UPDATE clipboard_history SET thumb = ?1 WHERE id = ?2 AND (thumb IS NULL OR thumb = '') AND content = ?3",
          *thumb, id, content);
      if (!changed || *changed == 0) return;
      auto row = get_history_record(*db, id);
      if (!row || !*row) return;
      record = std::move(**row);
    }
    emit_clipboard_change(app, record, {});
  });
}

}  // namespace

DbResult<std::optional<HistoryRecord>> find_history_by_hash(Database& db, std::string_view content) {
  return find_history_by_content_hash(db, sha256_hex(content));
}

DbResult<std::optional<HistoryRecord>> find_history_by_content_hash(Database& db, const std::string& hash) {
  auto stmt = db.prepare_cached(
      "SELECT * FROM clipboard_history WHERE content_hash = ?1 ORDER BY is_pinned DESC, created_at DESC LIMIT ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(hash, std::int64_t{50}); !bound) return std::unexpected(bound.error());
  auto has_row = stmt->step();
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return std::optional<HistoryRecord>{};
  auto record = map_history_row(*stmt);
  stmt->reset();
  if (!record) return std::unexpected(record.error());
  return std::optional<HistoryRecord>(std::move(*record));
}

DbResult<std::int64_t> count_history_rows(Database& db) {
  auto stmt = db.prepare_cached("SELECT COUNT(*) FROM clipboard_history");
  if (!stmt) return std::unexpected(stmt.error());
  auto has_row = stmt->step();
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return std::unexpected(format_db_error("Query returned no rows"));
  auto count = row_get_i64(*stmt, 0);
  stmt->reset();
  return count;
}

DbResult<HistoryRecord> query_history_row(Statement& stmt) {
  if (stmt.parameter_count() != 0) {
    return std::unexpected(format_db_error(
        fmt::format("Wrong number of parameters passed to query. Got 0, needed {}", stmt.parameter_count())));
  }
  auto has_row = stmt.step();
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return std::unexpected(format_db_error("Query returned no rows"));
  auto record = map_history_row(stmt);
  stmt.reset();
  return record;
}

std::string history_preview(std::string_view content, std::string_view content_type) {
  if (content_type == "files") return files_preview_text(content);
  if (content_type == "image") return {};
  return first_code_points(content, 200);
}

namespace {

// What the page shows of an entry: an image's thumbnail where it has one; its picture may take megabytes.
const std::string& shown_content(const HistoryRecord& r) {
  return r.content_type == "image" && r.thumb && !r.thumb->empty() ? *r.thumb : r.content;
}

nlohmann::json record_json(const HistoryRecord& r, bool with_content) {
  nlohmann::json fields{{"id", r.id},
                        {"content_type", r.content_type},
                        {"preview", nullable(r.preview)},
                        {"source_app", nullable(r.source_app)},
                        {"created_at", r.created_at},
                        {"is_pinned", r.is_pinned},
                        {"is_favorite", r.is_favorite},
                        {"thumb", nullable(r.thumb)},
                        {"favorite_group_id", nullable(r.favorite_group_id)}};
  if (with_content) fields["content"] = shown_content(r);
  return fields;
}

}  // namespace

nlohmann::json clipboard_change_payload(const std::optional<HistoryRecord>& record,
                                        const std::vector<std::int64_t>& removed_ids) {
  nlohmann::json payload = nlohmann::json::object();
  payload["record"] = record ? record_json(*record, true) : nlohmann::json(nullptr);
  payload["removedIds"] = removed_ids;
  return payload;
}

std::string clipboard_change_text(const std::optional<HistoryRecord>& record,
                                  const std::vector<std::int64_t>& removed_ids) {
  if (!record) return to_compact_json(clipboard_change_payload(record, removed_ids));
  // The content is written once, straight into the text; the rest is small. Members are in key order:
  // the content is the record's first, the record the payload's first.
  const std::string rest =
      to_compact_json(nlohmann::json{{"record", record_json(*record, false)}, {"removedIds", removed_ids}});
  constexpr std::string_view kRecordStart = R"({"record":{)";
  const std::string& content = shown_content(*record);
  std::string text;
  text.reserve(kRecordStart.size() + content.size() + rest.size() + 16);
  text += kRecordStart;
  text += R"("content":)";
  append_json_string(content, text);
  text += ',';
  text.append(rest, kRecordStart.size());
  return text;
}

void emit_clipboard_change(const fw::AppHandle& app, const std::optional<HistoryRecord>& record,
                           const std::vector<std::int64_t>& removed_ids) {
  (void)app.emit_json_text("clipboard-change", clipboard_change_text(record, removed_ids));
}

CopyWritten write_copy(const fw::AppHandle& app, KeptCopy& copy, bool live) {
  auto state = app.state<AppState>();
  const std::int64_t max_items = state->settings.snapshot().max_items;
  NewRow fresh = prepare_new_row(copy.content, copy.content_type, std::move(copy.thumb), copy.thumb_later);
  Recorded recorded;
  {
    auto db = state->db.lock();
    recorded = record_locked(*db, copy.content, copy.content_type, fresh, max_items, copy.made_at);
  }
  forget_search_keys();
  if (recorded.again) {
    // Kept with the thumbnail made for it, which is not made again.
    copy.thumb = std::move(fresh.thumb);
    return CopyWritten::Later;
  }
  if (!recorded.announce) return CopyWritten::Failed;
  if (live) mark_sequence_handled(*state, platform::clipboard_sequence_number());
  auto& removed = recorded.removed;
  if (auto it = std::find(removed.begin(), removed.end(), recorded.record->id); it != removed.end()) {
    // The trim took the new entry at once (maxItems rows rank above it): announce only the others.
    *it = removed.back();
    removed.pop_back();
    if (!removed.empty()) emit_clipboard_change(app, std::nullopt, removed);
    return CopyWritten::Done;
  }
  emit_clipboard_change(app, recorded.record, recorded.removed);
  if (copy.thumb_later && copy.content_type == "image" && !recorded.record->thumb)
    make_thumbnail_later(app, recorded.record->id, copy.content);
  return CopyWritten::Done;
}

void record_clipboard_content(const fw::AppHandle& app, std::string content, const std::string& content_type,
                              std::optional<std::string> thumb, bool thumb_later) {
  KeptCopy copy{std::move(content), content_type, std::move(thumb), thumb_later, now_unix_ms()};
  record_or_keep(app, std::move(copy));
}

}  // namespace vexlo
