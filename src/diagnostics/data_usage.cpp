/*
 * Measures the disk space of the data folder and counts the stored records by kind and age. Sizes
 * come from the file system, where an unreadable file counts as 0, while a failed database query
 * makes the whole command fail. The overview builds one aggregate query over the history, so its
 * figures come from a single pass and agree with each other. The two commands at the end only
 * supply the shared AppState and, for the overview, the start of the local day.
 */
#include "diagnostics/data_usage.hpp"

#include <ctime>

#include "core/clock.hpp"
#include "core/state.hpp"
#include "clipboard/recorder.hpp"
#include "storage/rows.hpp"
#include "storage/search_grams.hpp"
#include "util/local_time.hpp"
#include "util/path_text.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// The three lists must stay lower case, because GLOB is case-sensitive and the path is lowered
// first. They must also not overlap: clipboard_overview subtracts each kind from the file count,
// so a shared extension would be subtracted twice.
const std::vector<std::string_view> kVideoExtensions = {"mp4", "avi", "mkv", "mov", "wmv", "flv",
                                                        "webm", "m4v", "mpg", "mpeg", "3gp", "ts"};
const std::vector<std::string_view> kAudioExtensions = {"mp3", "wav", "flac", "aac", "ogg", "m4a",
                                                        "wma", "opus", "aiff", "aif", "mid", "midi"};
const std::vector<std::string_view> kImageExtensions = {"png", "jpg", "jpeg", "gif", "bmp",
                                                        "webp", "ico", "svg", "tiff", "tif"};

// The caller adds the parentheses, since AND binds tighter than OR. An empty list would give "()",
// which is not valid SQL, so at least one clause is needed.
std::string joined_or(const std::vector<std::string>& clauses) {
  std::string out;
  for (std::size_t i = 0; i < clauses.size(); ++i) out += (i ? " OR " : "") + clauses[i];
  return out;
}

}  // namespace

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

DbResult<std::int64_t> query_single_i64(Database& db, std::string_view sql) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // A query that yields no row is reported as an error, not as 0. A NULL in the column, however,
  // is read by SQLite as 0.
  if (!*row) return std::unexpected(format_db_error("Query returned no rows"));
  return sqlite3_column_int64(stmt->handle(), 0);
}

// Both parts go into the SQL unescaped, so they must be fixed text and not user input. With
// "content" and "mp4" the clause is: content GLOB '*.mp4'.
std::vector<std::string> build_extension_glob_clauses(const std::vector<std::string_view>& extensions,
                                                      std::string_view expression) {
  std::vector<std::string> out;
  for (auto ext : extensions) out.push_back(std::string(expression) + " GLOB '*." + std::string(ext) + "'");
  return out;
}

std::uint64_t folder_files_size(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  // Subfolders are not entered. A listing error ends the loop and keeps the total so far, while an
  // error on one entry uses its own code and only leaves that entry out.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // is_regular_file follows links, so the extra link test is what keeps a link's target from
    // being counted.
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
    auto size = it->file_size(entry_ec);
    if (!entry_ec) total += size;
  }
  return total;
}

CommandResult data_usage(AppState& state) {
  // SQLite names these files by appending to the database name. Replacing the extension gives the
  // same result for a ".db" file: "data.db" becomes "data.db-wal".
  fs::path wal = state.db_path, shm = state.db_path;
  wal.replace_extension("db-wal");
  shm.replace_extension("db-shm");
  // The search index's file (and its log) count with the database's: earlier versions kept it inside.
  const std::string index = search_grams_file(path_to_utf8(state.db_path));
  std::uint64_t db_bytes = file_size_or_zero(state.db_path) + file_size_or_zero(path_from_utf8(index));
  std::uint64_t wal_bytes = file_size_or_zero(wal) + file_size_or_zero(path_from_utf8(index + "-wal"));
  std::uint64_t shm_bytes = file_size_or_zero(shm) + file_size_or_zero(path_from_utf8(index + "-shm"));
  std::uint64_t settings_bytes = file_size_or_zero(state.settings_path);
  std::uint64_t log_bytes = folder_files_size(state.logs_dir);

  OrderedJson counts = OrderedJson::object();
  std::int64_t note_media = 0;
  {
    // Held across the queries below so that other users of this lock cannot change the data
    // between two counts; released before the answer is built.
    auto db = state.db.lock();
    auto history = count_history_rows(*db);
    if (!history) return std::unexpected(history.error());
    auto snippets = query_single_i64(*db, "SELECT COUNT(*) FROM snippets");
    if (!snippets) return std::unexpected(snippets.error());
    auto groups = list_snippet_groups(*db);
    if (!groups) return std::unexpected(groups.error());
    auto notes = query_single_i64(*db, "SELECT COUNT(*) FROM notes");
    if (!notes) return std::unexpected(notes.error());
    auto passwords = query_single_i64(*db, "SELECT COUNT(*) FROM password_entries");
    if (!passwords) return std::unexpected(passwords.error());
    // SUM over an empty table is NULL, which COALESCE turns into 0.
    auto media = query_single_i64(*db, "SELECT COALESCE(SUM(LENGTH(bytes)), 0) FROM note_images");
    if (!media) return std::unexpected(media.error());
    counts["history"] = *history;
    counts["snippets"] = *snippets;
    counts["groups"] = static_cast<std::int64_t>(groups->size());
    counts["notes"] = *notes;
    counts["passwords"] = *passwords;
    note_media = *media;
  }

  OrderedJson out = OrderedJson::object();
  out["dataDir"] = path_to_valid_utf8(state.data_dir);
  out["logsDir"] = path_to_valid_utf8(state.logs_dir);
  // noteMedia is left out of the sum, because the images are stored inside the database and are
  // already part of its size.
  out["totalBytes"] = db_bytes + wal_bytes + shm_bytes + settings_bytes + log_bytes;
  out["files"] = OrderedJson{{"db", db_bytes},       {"wal", wal_bytes},  {"shm", shm_bytes},
                             {"settings", settings_bytes}, {"logs", log_bytes}, {"noteMedia", static_cast<std::uint64_t>(note_media)}};
  out["counts"] = std::move(counts);
  return out;
}

std::int64_t local_today_start_ms() {
  std::int64_t now = now_unix_ms();
  std::tm local = local_time(now / 1000);
  std::tm midnight = local;
  midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
  // Lets mktime work out whether daylight saving applies at midnight, which can differ from now.
  midnight.tm_isdst = -1;
  std::time_t start = std::mktime(&midnight);
  if (start == static_cast<std::time_t>(-1)) return now - 86'400'000;
  std::tm check = local_time(start);
  // mktime shifts a time that does not exist. If clocks jump from 00:00 to 01:00, the result no
  // longer reads 00:00 on the same day, and the start falls back to 24 hours ago (86,400,000 ms).
  if (check.tm_hour != 0 || check.tm_min != 0 || check.tm_mday != local.tm_mday) return now - 86'400'000;
  // A doubled midnight (clocks set back across it): an hour before or after also reads 00:00 that day.
  for (std::time_t other : {start - 3600, start + 3600}) {
    std::tm other_tm = local_time(other);
    if (other_tm.tm_hour == 0 && other_tm.tm_min == 0 && other_tm.tm_mday == local.tm_mday)
      return now - 86'400'000;
  }
  return static_cast<std::int64_t>(start) * 1000;
}

// Rows are first counted as image, files or link, and the rest is text; files are then split by
// the extension of their first path. The SQL text holds no values, since both dates are bound as
// parameters.
CommandResult clipboard_overview(AppState& state, std::int64_t today_start) {
  // json_extract fails on malformed JSON, hence the json_valid guard. A missing first path gives
  // NULL, matches no extension and leaves the row a plain file.
  const std::string first_path =
      "CASE WHEN json_valid(content) THEN lower(json_extract(content, '$.paths[0]')) ELSE '' END";
  const std::string head = "LTRIM(SUBSTR(content, 1, 200), char(9) || char(10) || char(13) || ' ')";
  auto count_when = [](const std::string& condition, const std::string& name) {
    // The COALESCE covers an empty history, where SUM gives NULL.
    return "COALESCE(SUM(CASE WHEN " + condition + " THEN 1 ELSE 0 END), 0) AS " + name;
  };
  auto files_kind = [&](const std::vector<std::string_view>& exts) {
    return "content_type = 'files' AND (" + joined_or(build_extension_glob_clauses(exts, first_path)) + ")";
  };
  std::string sql = "SELECT COUNT(*) AS total, COALESCE(SUM(is_favorite), 0) AS favorite, "
                    "COALESCE(SUM(is_pinned), 0) AS pinned, " +
                    count_when("created_at >= ?1", "today_added") + ", " + count_when("created_at >= ?2", "week_added") +
                    ", " + count_when("content_type = 'image'", "t_image") + ", " +
                    count_when("content_type = 'files'", "t_files") + ", " +
                    count_when("content_type NOT IN ('image', 'files') AND (" + head + " LIKE 'http://%' OR " + head +
                                   " LIKE 'https://%')",
                               "t_link") +
                    ", " + count_when(files_kind(kVideoExtensions), "t_video") + ", " +
                    count_when(files_kind(kAudioExtensions), "t_audio") + ", " +
                    count_when(files_kind(kImageExtensions), "t_fileimg") + " FROM clipboard_history";

  auto db = state.db.lock();
  auto stmt = db->prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  // 518,400,000 ms is six days, so the week is today plus the six days before it.
  if (auto bound = stmt->bind_all(today_start, today_start - 518'400'000); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(format_db_error("Query returned no rows"));
  auto col = [&](std::string_view name) -> std::int64_t {
    auto index = stmt->column_index(name);
    // Looked up by alias, so the order of the columns in the query is free; an unknown name reads
    // as 0.
    return index ? sqlite3_column_int64(stmt->handle(), *index) : 0;
  };
  std::int64_t total = col("total"), t_image = col("t_image"), t_files = col("t_files"), t_link = col("t_link"),
               t_video = col("t_video"), t_audio = col("t_audio"), t_fileimg = col("t_fileimg");
  OrderedJson out = OrderedJson::object();
  out["total"] = total;
  // The six kinds add up to the total. With 100 rows, 20 images, 30 files and 10 links, and 5
  // video, 3 audio and 7 image files among the 30, this gives text 40, link 10, image 27, video 5,
  // audio 3 and file 15.
  out["byType"] = OrderedJson{{"text", total - t_image - t_files - t_link},
                              {"link", t_link},
                              {"image", t_image + t_fileimg},
                              {"video", t_video},
                              {"audio", t_audio},
                              {"file", t_files - t_video - t_audio - t_fileimg}};
  out["favorite"] = col("favorite");
  out["pinned"] = col("pinned");
  out["todayAdded"] = col("today_added");
  out["weekAdded"] = col("week_added");
  return out;
}

namespace diagnostics_commands {

CommandResult get_data_usage(const CommandContext& context, const CommandArgs&) {
  return data_usage(*context.app.state<AppState>());
}

CommandResult get_clipboard_overview(const CommandContext& context, const CommandArgs&) {
  return clipboard_overview(*context.app.state<AppState>(), local_today_start_ms());
}

}  // namespace diagnostics_commands
}  // namespace vexlo
