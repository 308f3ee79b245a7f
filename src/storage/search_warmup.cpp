#include "storage/search_warmup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "storage/history_order.hpp"
#include "storage/search_grams.hpp"

namespace vexlo {

namespace {

// How far the newest rows have been read: their ids in the page's order, the next one, the memory
// their pages took in the cache (from `cache_from`, the cache's memory before the first).
struct RowsWarmth {
  std::vector<std::int64_t> ids;
  std::size_t next = 0;
  std::size_t read = 0;  // of them, read
  std::int64_t bytes = 0;
  std::int64_t cache_from = -1;
  bool listed = false;
};

// The memory the connection's page caches take, both files' and each page's own bookkeeping: what the
// warm-up holds, as the program's memory shows it. A page holds less of a row than its size (the end of
// a row's overflow, a leaf shared with rows not read), so counting the rows' bytes held a fifth more.
std::int64_t cache_memory(Database& db) {
  int used = 0, most = 0;
  sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &most, 0);
  return used;
}

// The pages the connection has read from its files into its cache so far.
std::int64_t cache_misses(Database& db) {
  int missed = 0, most = 0;
  sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_MISS, &missed, &most, 0);
  return missed;
}

// The history's bytes a step reads under the lock, as the index's steps do.
constexpr std::int64_t kRowsStepBytes = 256 * 1024;

// Every column a search's test and its answer read; each a result column, so that its overflow pages
// are read too.
constexpr std::string_view kWarmRowSql =
    "SELECT h.content, h.preview, h.thumb, h.source_app, s.pinyin, s.initials FROM clipboard_history h "
    "LEFT JOIN clipboard_search s ON s.record_id = h.id WHERE h.id = ?1";

DbResult<void> read_warm_row(Statement& row, std::int64_t id) {
  if (auto bound = row.bind(1, id); !bound) return std::unexpected(bound.error());
  auto read = row.step();
  if (read && *read) {
    for (int column = 0; column < 6; ++column) (void)sqlite3_column_bytes(row.handle(), column);
  }
  row.reset();
  if (!read) return std::unexpected(read.error());
  return {};
}

// Reads the rows the warm-up read once more, the oldest of them first, all from the cache: a cache
// held at what the warm-up read gives up the least recently read pages first, and so gives up the
// order's index and the oldest of those rows before the newest, which searches test first. A search
// that waits meanwhile goes first (a few milliseconds for 8 MB of rows).
DbResult<void> touch_warm_rows_oldest_first(Database& db, const RowsWarmth& warmth,
                                            const std::function<bool()>& no_search_waits) {
  auto row = db.prepare_cached(kWarmRowSql);
  if (!row) return std::unexpected(row.error());
  for (std::size_t i = warmth.read; i-- > 0;) {
    if (i % 64 == 0 && !no_search_waits()) return {};
    if (auto read = read_warm_row(*row, warmth.ids[i]); !read) return read;
  }
  return {};
}

// Reads the next newest rows, in the page's order, into the history's part of the cache: each as a
// search that tests it reads it (the row, its overflow pages and its search keys), until their pages
// take `budget` bytes of the cache. The first step reads the order's index (which every search walks) for their ids, and notes
// the order on the connection. False once done.
DbResult<bool> warm_history_rows_step(Database& db, RowsWarmth& warmth, std::int64_t budget) {
  if (warmth.cache_from < 0) warmth.cache_from = cache_memory(db);
  if (!warmth.listed) {
    // Noted on the connection too: a search of few candidates puts them in this order without reading
    // their rows, until the file changes.
    auto ids = list_and_note_history_order(db);
    if (!ids) return std::unexpected(ids.error());
    warmth.ids = std::move(*ids);
    warmth.listed = true;
    return true;
  }
  auto row = db.prepare_cached(kWarmRowSql);
  if (!row) return std::unexpected(row.error());
  const std::int64_t step_ends = warmth.bytes + kRowsStepBytes;
  while (warmth.next < warmth.ids.size() && warmth.bytes < std::min(budget, step_ends)) {
    const std::int64_t misses = cache_misses(db), bytes = warmth.bytes;
    if (auto read = read_warm_row(*row, warmth.ids[warmth.next++]); !read)
      return std::unexpected(read.error());
    warmth.read = warmth.next;
    warmth.bytes = cache_memory(db) - warmth.cache_from;
    // Pages read without the cache growing: it is held at what the warm-up read (the rows read again
    // after a commit), and more would only push out the newest rows read first.
    if (cache_misses(db) > misses && warmth.bytes <= bytes) return false;
  }
  return warmth.next < warmth.ids.size() && warmth.bytes < budget;
}

// The newest rows the warm-up reads, at most: about the rows a search of a common term tests for its
// page, and those of a search of few answers among the newest rows. Measured over 10,000 rows of long
// Chinese text: a first search then read 14-351 pages from the file, against 25-770 without them.
constexpr std::int64_t kWarmRowsMostBytes = 8LL << 20;

// How often it looks for a commit after the warm-up.
constexpr std::chrono::milliseconds kRewarmLook(100);

// A read that failed with the file's state (its log cut by another program, the file held) is the log
// guard's to report, which it does once it has looked: the warm-up only notes that it stopped.
void warn_warm_failure(Database& db, const std::string& error) {
  if (failure_passes(db.last_error())) {
    write_log(LogLevel::Info, fmt::format("[search-grams] 搜索缓存预热已停止（数据库文件暂时无法读取）: {}", error));
    return;
  }
  write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索缓存预热失败: {}", error));
}

}  // namespace

void warm_search_connection(std::mutex& mutex, Database& db, const std::atomic<int>& searches_running,
                            const std::atomic<std::uint64_t>& searches_done, const std::function<bool()>& quitting,
                            std::chrono::milliseconds keep_rows_for,
                            const std::function<void(Database&)>& prepare_searches) {
  const std::uint64_t done_at_start = searches_done.load();
  const auto no_search_yet = [&] { return searches_running.load() == 0 && searches_done.load() == done_at_start; };
  SearchGramsWarmth grams;
  RowsWarmth rows;
  std::int64_t rows_budget = -1;  // not worked out yet
  std::int64_t rows_share = 0;
  std::int64_t holds_most = std::numeric_limits<std::int64_t>::max();
  // The pages read into each file's part of the cache. Compiling the statements reads both, the
  // index's file most (the history's schema is a few pages, which the history's part may give up).
  std::int64_t history_pages = 0, grams_pages = 0, either_pages = 0;
  bool warm = false;
  while (!quitting() && no_search_yet()) {
    std::lock_guard lock(mutex);
    if (!db.is_open() || !search_grams_attached(db)) break;
    const std::int64_t misses_before = cache_misses(db);
    const auto count_pages = [&](std::int64_t& into) { into += cache_misses(db) - misses_before; };
    if (rows_budget < 0) {
      // A first search compiled its statements itself: a few tenths of a millisecond of its 3-10.
      if (prepare_searches) prepare_searches(db);
      auto shares = widen_grams_cache_to_file(db, kWarmRowsMostBytes);
      if (!shares) warn_warm_failure(db, shares.error());
      rows_share = rows_budget = shares ? shares->rows : 0;
      if (shares) grams.most = shares->grams;
      if (shares) holds_most = shares->rows + shares->grams_cache;
      count_pages(either_pages);
      continue;
    }
    // The grams first, which every search reads; then the newest rows, which searches test first;
    // then the signatures' slices.
    if (grams.table == 1 && rows_budget > 0) {
      auto more = warm_history_rows_step(db, rows, rows_budget);
      count_pages(history_pages);
      if (!more) warn_warm_failure(db, more.error());
      if (!more || !*more) rows_budget = 0;
      continue;
    }
    // Both parts under one cap, as the caches' memory counts them: the index's pages, read by the
    // bytes of their records, take more than those.
    if (cache_memory(db) >= holds_most) {
      warm = true;
      break;
    }
    auto more = warm_search_grams_step(db, grams);
    count_pages(grams_pages);
    if (!more) warn_warm_failure(db, more.error());
    warm = more && !*more;
    if (!more || !*more) break;
  }
  if (!warm || rows_share == 0) return;
  {
    // Until the first search is done, each file's part of the cache holds no more pages than the
    // warm-up read into it: a page that search reads beyond them takes the slot of the least recently
    // used one, memory the warm-up touched already, instead of a slot of fresh memory (in this
    // project's virtual machines ten to twenty times the page's read, and most of a first search's
    // time); and the program holds no more after that search than the warm-up's cap.
    std::lock_guard lock(mutex);
    if (!quitting() && no_search_yet() && db.is_open()) {
      auto held = touch_warm_rows_oldest_first(db, rows, no_search_yet);
      if (held) held = hold_caches_at_pages(db, history_pages, grams_pages + either_pages);
      if (!held) warn_warm_failure(db, held.error());
    }
  }
  // A commit of another connection makes SQLite drop all this connection cached of that file, at its
  // next read: the start's own writes (its clean-ups, the log copied back a second after the start)
  // came after the warm-up and before a user's first search, which read the rows from the file again.
  // Until the first search, the newest rows are read again after such a commit, for a while.
  const auto until = std::chrono::steady_clock::now() + keep_rows_for;
  std::optional<std::int64_t> version;
  while (!quitting() && no_search_yet() && std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(mutex);
      if (!db.is_open()) return;
      auto now = history_data_version(db);
      if (!now) return warn_warm_failure(db, now.error());
      if (version && *now != *version) rows = RowsWarmth{};
      version = *now;
      if (rows.next < rows.ids.size() || !rows.listed) {
        auto more = warm_history_rows_step(db, rows, rows_share);
        if (!more) return warn_warm_failure(db, more.error());
        if (*more) continue;
        rows.next = rows.ids.size();
        if (auto touched = touch_warm_rows_oldest_first(db, rows, no_search_yet); !touched)
          return warn_warm_failure(db, touched.error());
      }
    }
    std::this_thread::sleep_for(kRewarmLook);
  }
}

void restore_held_cache_sizes(Database& db) {
  if (!db.is_open()) return;
  if (const std::string sizes = db.take_cache_sizes_to_restore(); !sizes.empty())
    (void)db.execute_batch(sizes);
}

void give_back_search_cache(Database& db) {
  if (!db.is_open()) return;
  // A warm-up that no search came after held the caches smaller than their sizes.
  restore_held_cache_sizes(db);
  // The start's warm-up widened the index's cache to its whole file: it goes back to its usual size.
  if (search_grams_attached(db)) (void)usual_grams_cache_size(db);
  (void)db.execute_batch_raw("PRAGMA shrink_memory;");
}

}  // namespace vexlo
