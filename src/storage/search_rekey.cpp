/*
 * Remakes the pinyin and initials keys of stored rows, batch by batch in order of id, after the
 * key version changes. Progress lives in a one-row table that ensure_search_keys_current creates
 * and fills, so that call has to come before the others. Each rekey_search_step then reads texts
 * above rekeyed_through, computes their keys and commits them together with the new mark. Because
 * the mark is stored, work that was interrupted goes on from the last committed batch.
 */
#include "storage/search_rekey.hpp"

#include <optional>
#include <string>
#include <vector>

#include "storage/search_index.hpp"

namespace vexlo {

namespace {

// The version of a file's keys, and the ids still due for new keys: those above rekeyed_through up
// to stale_through (the highest id when the version changed; later rows got keys of this version).
constexpr std::string_view kStateTable =
    "CREATE TABLE IF NOT EXISTS clipboard_search_keys (version INTEGER NOT NULL, "
    "rekeyed_through INTEGER NOT NULL, stale_through INTEGER NOT NULL);";

// Read by read_batch and compared again in write_batch: both must use this same expression, or
// unchanged rows would look changed and keep their old keys. The COALESCE matters because a NULL
// preview would turn the whole concatenation into NULL.
constexpr std::string_view kRowText =
    "CASE WHEN content_type = 'image' THEN '' ELSE content END || char(10) || COALESCE(preview, '')";

// Rows and text read per batch, at most (one row at least).
constexpr int kRowsPerStep = 64;
// Checked before a row is read, so a batch can end above it: after 200 KiB, a row of 100 KiB is
// still taken.
constexpr std::size_t kStepBytes = 256 * 1024;

struct Due {
  std::int64_t rekeyed_through = 0;
  std::int64_t stale_through = 0;
};

// Empty both when the table has no row and when the mark has reached stale_through, as with the 0
// and 0 noted for an empty history.
DbResult<std::optional<Due>> due_rows(Database& db) {
  auto stmt = db.prepare_cached("SELECT rekeyed_through, stale_through FROM clipboard_search_keys");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  std::optional<Due> out;
  if (*row) out = Due{sqlite3_column_int64(stmt->handle(), 0), sqlite3_column_int64(stmt->handle(), 1)};
  stmt->reset();
  if (out && out->rekeyed_through >= out->stale_through) out.reset();
  return out;
}

struct Batch {
  std::vector<std::int64_t> ids;
  std::vector<std::string> texts;
  std::int64_t through = 0;  // rekeyed_through once it is written
};

DbResult<std::optional<Batch>> read_batch(Database& db) {
  auto due = due_rows(db);
  if (!due) return std::unexpected(due.error());
  if (!*due) return std::optional<Batch>();
  auto stmt = db.prepare_cached("SELECT id, " + std::string(kRowText) +
                                " FROM clipboard_history WHERE id > ?1 AND id <= ?2 ORDER BY id LIMIT ?3");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all((*due)->rekeyed_through, (*due)->stale_through, kRowsPerStep); !bound)
    return std::unexpected(bound.error());
  Batch batch;
  std::size_t bytes = 0;
  bool more_rows = false;
  while (bytes < kStepBytes) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    batch.ids.push_back(sqlite3_column_int64(stmt->handle(), 0));
    // SQLite may overwrite this buffer at the next step, so the text is copied, with its length in
    // bytes so that a zero byte inside does not cut it short.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 1));
    batch.texts.emplace_back(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt->handle(), 1)));
    bytes += batch.texts.back().size();
    // True when a limit ended the batch, so later rows may remain. With ids due up to 100 and the
    // 64th row at id 70, the mark becomes 70; if the rows run out first, it becomes 100.
    more_rows = batch.ids.size() == kRowsPerStep || bytes >= kStepBytes;
  }
  stmt->reset();
  // The last batch reaches the end of the due rows, even where ids are missing.
  batch.through = more_rows ? batch.ids.back() : (*due)->stale_through;
  return std::optional<Batch>(std::move(batch));
}

// Expects keys[i] to belong to batch.ids[i]. An empty batch, left when the last due rows were
// deleted, still moves the mark.
DbResult<void> write_batch(Database& db, const Batch& batch, const std::vector<SearchKeys>& keys) {
  auto tx = begin_transaction(db);
  if (!tx) return std::unexpected(format_db_error(tx.error()));
  for (std::size_t i = 0; i < batch.ids.size(); ++i) {
    auto done = db.execute("UPDATE clipboard_search SET pinyin = ?2, initials = ?3 WHERE record_id = ?1 AND "
                           "(SELECT " + std::string(kRowText) + " FROM clipboard_history WHERE id = ?1) = ?4",
                           batch.ids[i], keys[i].pinyin, keys[i].initials, batch.texts[i]);
    if (!done) return std::unexpected(done.error());
  }
  // With max, a step that finishes late cannot move the mark back behind one that got further.
  auto stored = db.execute("UPDATE clipboard_search_keys SET rekeyed_through = max(rekeyed_through, ?1)", batch.through);
  if (!stored) return std::unexpected(stored.error());
  if (auto committed = tx->commit(); !committed) return std::unexpected(format_db_error(committed.error()));
  return {};
}

}  // namespace

DbResult<void> ensure_search_keys_current(Database& db) {
  if (auto done = db.execute_batch(kStateTable); !done) return done;
  auto stmt = db.prepare("SELECT version FROM clipboard_search_keys");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  const bool current = *row && sqlite3_column_int64(stmt->handle(), 0) == kSearchKeysVersion;
  stmt->reset();
  if (current) return {};
  // The new version and the index's new generation are committed together: with the version alone
  // stored, the next start would return above and leave the index as it was.
  auto tx = begin_transaction(db);
  if (!tx) return std::unexpected(format_db_error(tx.error()));
  if (auto done = db.execute_batch("DELETE FROM clipboard_search_keys;"); !done) return done;
  // With a highest id of 500 this notes 0 and 500, making ids 1 to 500 due.
  auto noted = db.execute("INSERT INTO clipboard_search_keys VALUES (?1, 0, "
                          "COALESCE((SELECT max(id) FROM clipboard_history), 0))",
                          kSearchKeysVersion);
  if (!noted) return std::unexpected(noted.error());
  if (auto done = db.execute_batch("UPDATE clipboard_grams_epoch SET generation = abs(random());"); !done) return done;
  if (auto committed = tx->commit(); !committed) return std::unexpected(format_db_error(committed.error()));
  return {};
}

DbResult<bool> search_keys_current(Database& db) {
  auto stmt = db.prepare_cached("SELECT version = ?1 AND rekeyed_through >= stale_through FROM clipboard_search_keys");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, kSearchKeysVersion); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A table without a row counts as not current.
  const bool current = *row && sqlite3_column_int(stmt->handle(), 0) != 0;
  stmt->reset();
  return current;
}

// Call it until it returns false: true means a batch was written, even an empty one. The mutex
// must not be held by the caller, since it is locked here twice.
DbResult<bool> rekey_search_step(Database& db, std::mutex& db_mutex) {
  std::optional<Batch> batch;
  {
    std::lock_guard lock(db_mutex);
    auto read = read_batch(db);
    if (!read) return std::unexpected(read.error());
    batch = std::move(*read);
  }
  if (!batch) return false;
  std::vector<SearchKeys> keys;
  keys.reserve(batch->texts.size());
  for (const std::string& text : batch->texts) keys.push_back(compute_search_keys(text));
  std::lock_guard lock(db_mutex);
  if (auto written = write_batch(db, *batch, keys); !written) return std::unexpected(written.error());
  return true;
}

}  // namespace vexlo
