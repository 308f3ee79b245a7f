/*
 * Keeps the stored note images in step with the notes: pictures in the old folder move into the
 * database, then images that no note links to are deleted once past a grace period.
 * run_note_media_maintenance first waits about two seconds, watching for a quit, and does the work
 * on the calling thread. The cleanup reads images and notes and deletes under one hold of the
 * database lock, so no note saved through that lock can gain a link between check and delete. A
 * failed import is logged and the cleanup still runs.
 */
#include "notes/media_maintenance.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <thread>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/state.hpp"
#include "media/image.hpp"
#include "notes/note_images.hpp"
#include "storage/rows.hpp"
#include "util/path_text.hpp"

namespace vexlo {

namespace {

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  // Overflow goes the way opposite to the sign of b: the largest value minus -1 stays at the
  // largest value instead of wrapping to a negative one.
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// The whole file when it holds at most the note image limit; none otherwise or on a read error.
std::optional<std::vector<std::uint8_t>> read_small_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  char buffer[65536];
  // The last read is usually short and reports failure although it delivered bytes, hence the
  // gcount test: a 70,000-byte file comes as 65,536 and then 4,464 bytes.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    bytes.insert(bytes.end(), buffer, buffer + file.gcount());
    // Checked after each chunk, so an oversized file is given up at most one buffer past the
    // limit.
    if (bytes.size() > kMaxNoteImageBytes) return std::nullopt;
  }
  // Reaching the end also sets the fail flag, so only bad() tells a real read error apart.
  if (file.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::set<std::string> collect_referenced_note_media(const std::vector<std::string>& contents) {
  std::set<std::string> names;
  for (const std::string& content : contents) {
    std::string_view text = content;
    std::size_t pos = 0;
    while ((pos = text.find(kNoteMediaUrlPrefix, pos)) != std::string_view::npos) {
      // The search resumes just behind the prefix, so a link without a valid name cannot hold up
      // the loop.
      pos += kNoteMediaUrlPrefix.size();
      const std::string_view name = scan_note_media_name(text.substr(pos));
      if (!name.empty() && name.size() <= 128) names.emplace(name);
    }
  }
  return names;
}

bool is_orphan_note_image(const std::string& name, std::int64_t created_at, const std::set<std::string>& referenced,
                          std::int64_t now) {
  // The age must exceed the grace period, not just reach it. A created_at later than now gives a
  // negative age, so a clock set back does not get the image deleted.
  return !referenced.contains(name) && note_media_extension(name) &&
         saturating_sub(now, created_at) > kNoteImageGraceMs;
}

std::expected<std::size_t, std::string> import_legacy_note_media(Guarded<Database>& db,
                                                                 const std::filesystem::path& data_dir) {
  const std::filesystem::path folder = data_dir / kLegacyNoteMediaFolder;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    // No old folder simply means there is nothing to import.
    if (ec == std::errc::no_such_file_or_directory) return 0;
    return std::unexpected("读取旧便签图片目录失败: " + ec.message());
  }
  std::size_t imported = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path path = it->path();
    const std::string name = path_to_utf8(path.filename());
    auto extension = note_media_extension(name);
    if (!extension) continue;
    auto mime = image_mime_for_extension(*extension);
    if (!mime) continue;
    // Read before the lock is taken, so slow disk access does not hold up other database users;
    // the lock is taken anew for each file.
    auto bytes = read_small_file(path);
    if (!bytes) continue;
    {
      auto locked = db.lock();
      auto exists = note_image_exists(*locked, name);
      if (!exists) return std::unexpected(exists.error());
      // A name already stored keeps its stored image. When an insert fails, the file stays in the
      // folder and a later run can try again.
      if (!*exists && !insert_note_image(*locked, name, *mime, std::move(*bytes))) continue;
    }
    // Comes only after the image is known to be in the database. The loop's increment overwrites
    // ec, so a failed removal does not end the import.
    std::filesystem::remove(path, ec);
    ++imported;
  }
  std::filesystem::remove(folder, ec);  // only an emptied folder goes
  return imported;
}

std::expected<std::int64_t, std::string> remove_orphan_note_images(Guarded<Database>& guarded, std::int64_t now) {
  auto db = guarded.lock();
  auto stmt = db->prepare_cached("SELECT name, created_at FROM note_images");
  if (!stmt) return std::unexpected(stmt.error());
  auto stamps = collect_rows(*stmt, map_note_image_stamp_row);
  if (!stamps) return std::unexpected(stamps.error());
  auto notes = list_notes(*db);
  if (!notes) return std::unexpected(notes.error());
  std::vector<std::string> contents;
  contents.reserve(notes->size());
  for (auto& note : *notes) contents.push_back(std::move(note.content));
  const auto referenced = collect_referenced_note_media(contents);

  std::vector<std::string> orphans;
  for (const auto& stamp : *stamps)
    if (is_orphan_note_image(stamp.name, stamp.created_at, referenced, now)) orphans.push_back(stamp.name);
  if (orphans.empty()) return 0;

  // SQLite allows at most 32,766 parameters per statement: larger sets go in batches, all in one transaction.
  constexpr std::size_t kBatch = 500;
  // The deletions take effect together at the commit below. With 1,200 orphans the batches hold
  // 500, 500 and 200 names.
  auto tx = begin_transaction(*db);
  if (!tx) return std::unexpected(format_db_error(tx.error()));
  std::int64_t removed = 0;
  for (std::size_t start = 0; start < orphans.size(); start += kBatch) {
    const std::size_t count = std::min(kBatch, orphans.size() - start);
    // Built anew for each batch because the number of placeholders has to match its count; three
    // names give "(?,?,?)".
    std::string sql = "DELETE FROM note_images WHERE name IN (";
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    auto del = db->prepare(sql);
    if (!del) return std::unexpected(del.error());
    for (std::size_t i = 0; i < count; ++i)
      if (auto bound = del->bind(static_cast<int>(i + 1), orphans[start + i]); !bound)
        return std::unexpected(bound.error());
    auto changed = del->run();
    if (!changed) return std::unexpected(changed.error());
    removed += *changed;
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(format_db_error(committed.error()));
  return removed;
}

void note_media_upkeep(Guarded<Database>& db, const std::filesystem::path& data_dir) {
  auto imported = import_legacy_note_media(db, data_dir);
  if (!imported) {
    write_log(LogLevel::Warn, "[note-media] 旧目录便签图片导入失败: " + imported.error());
  } else if (*imported > 0) {
    write_log(LogLevel::Info, fmt::format("[note-media] 旧目录便签图片已导入数据库 {} 个", *imported));
  }
  auto removed = remove_orphan_note_images(db, now_unix_ms());
  if (!removed) {
    write_log(LogLevel::Warn, "[note-media] 便签图片清理失败: " + removed.error());
  } else if (*removed > 0) {
    write_log(LogLevel::Info, fmt::format("[note-media] 已清理未引用的便签图片 {} 个", *removed));
  }
}

void run_note_media_maintenance(const fw::AppHandle& app) {
  auto state = app.state<AppState>();
  // A quit during the wait ends the thread at once rather than after the full 2 s.
  for (int step = 0; step < 20; ++step) {
    if (state->quitting.load()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Catches a quit that came during the last 100 ms sleep, which the loop no longer checks.
  if (state->quitting.load()) return;
  note_media_upkeep(state->db, state->data_dir);
}

}  // namespace vexlo
