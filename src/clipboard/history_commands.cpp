#include "clipboard/history_commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <span>

#include "core/log.hpp"
#include "core/state.hpp"
#include "clipboard/recorder.hpp"
#include "storage/retention.hpp"
#include "storage/rows.hpp"
#include "storage/history_order.hpp"
#include "storage/search_candidates.hpp"
#include "storage/search_grams.hpp"
#include "storage/search_warmup.hpp"
#include "storage/search_index.hpp"
#include "storage/search_rekey.hpp"
#include "storage/search_signature.hpp"
#include "util/text_case.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

constexpr std::array<std::string_view, 6> kTypeFilters = {"text", "link", "image", "video", "audio", "file"};

constexpr std::string_view kBaseQuery =
    "SELECT id,\n"
    "CASE WHEN content_type = 'image' AND thumb IS NOT NULL AND thumb != '' THEN '' ELSE content END AS content,\n"
    "content_type, preview, source_app, created_at, is_pinned, is_favorite, thumb, favorite_group_id\n"
    "FROM clipboard_history WHERE 1=1";

// A term T matches where V (T with "ü" written "v") is in the pinyin or initials key, or T is in the
// pinyin key or in the content (never an image's) or preview with ASCII letters lower-cased. Every
// term is tested in one call: the SQL stays one shallow expression however many terms there are.
constexpr std::string_view kTermsClause =
    " AND EXISTS (SELECT 1 FROM clipboard_search s WHERE s.record_id = clipboard_history.id\n"
    "AND search_terms_match(s.pinyin, s.initials, CASE WHEN content_type = 'image' THEN '' ELSE content END,\n"
    "COALESCE(preview, ''), ?))";

// An ASCII term is found in the pinyin key wherever it is in the content or preview (the key holds
// them with ASCII letters lower-cased): the same test without reading a long text for every row.
constexpr std::string_view kAsciiTermsClause =
    " AND EXISTS (SELECT 1 FROM clipboard_search s WHERE s.record_id = clipboard_history.id\n"
    "AND search_terms_match(s.pinyin, s.initials, '', '', ?))";

// A term holding a Han character with a reading is never in keys of this version (they write such a
// character as its readings): while every row's keys are, only the content and preview are read for
// such terms. The keys of a Chinese text are longer than the text itself. The row's search row must
// still be there, as in the clauses above.
constexpr std::string_view kTextTermsClause =
    " AND EXISTS (SELECT 1 FROM clipboard_search s WHERE s.record_id = clipboard_history.id)\n"
    "AND search_terms_match('', '', CASE WHEN content_type = 'image' THEN '' ELSE content END,\n"
    "COALESCE(preview, ''), ?)";

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The rows the index names, and those whose changes it has not taken in yet (a change queued for a
// row since deleted names nothing); the second column tells the rows the index names, in the order of
// their ids, which are tested by their letter signatures where they have one (when signatures narrow
// the terms: {}).
constexpr std::string_view kCandidateList =
    "SELECT clipboard_grams.rowid, {} FROM grams.clipboard_grams WHERE clipboard_grams MATCH ?\n"
    "UNION ALL SELECT q.id, 0 FROM clipboard_grams_queue q\n"
    "  WHERE q.seq > COALESCE((SELECT queue_done FROM grams.clipboard_grams_state), 0)\n"
    "  AND EXISTS (SELECT 1 FROM clipboard_history h WHERE h.id = q.id)";
// Rows still due for new keys are candidates too: the index holds the grams of the keys this
// version makes, the test reads the keys they still have. Left out once every row's keys are current.
constexpr std::string_view kRowsDueForNewKeys =
    "\nUNION ALL SELECT h.id, 0 FROM clipboard_search_keys k, clipboard_history h\n"
    "  WHERE h.id > k.rekeyed_through AND h.id <= k.stale_through";
// The rows above the indexed ones are candidates too: all of them when the index is of another
// generation. There are thousands for a while after a burst of copies, or while the index is made anew.
constexpr std::string_view kIndexedThrough =
    "SELECT COALESCE((SELECT s.indexed_through FROM grams.clipboard_grams_state s, clipboard_grams_epoch e\n"
    "  WHERE s.generation = e.generation), 0)";
constexpr std::string_view kRowsAbove = "SELECT id FROM clipboard_history WHERE id > ?1 ORDER BY id LIMIT ?2";
// A search reads the index's state, then the history's, before anything else: see read_rows.
constexpr std::string_view kReadIndexState = "SELECT 1 FROM grams.clipboard_grams_state";
constexpr std::string_view kReadHistoryState = "SELECT 1 FROM main.clipboard_grams_epoch";

// Many candidates: the page walks the history in its order, looks each row up among those listed or
// above the indexed ones, or among the rows whose signature was not asked yet, which it asks then
// (search_candidate_row, the candidates bound as a pointer), and stops at its last row, which comes
// soon when they are common. For few candidates the same statement is run for one row at a time (its
// id in their place).
constexpr std::string_view kAmongCandidates = " AND search_candidate_row(id, ?)";
constexpr std::string_view kOneCandidate = " AND id = ?";

// Few candidates: they are put in the page's order first, and tested in it until the page is full, so
// that a search of few answers does not pass every row of the history. Each row costs more than a row
// walked past (its order is read from the row itself), so many candidates take the walk.
constexpr std::size_t kFewCandidates = 500;
constexpr std::string_view kCandidatesInOrder =
    "SELECT h.id FROM json_each(?1) j CROSS JOIN clipboard_history h ON h.id = j.value\n"
    "ORDER BY h.is_pinned DESC, h.created_at DESC, h.id DESC";

std::string entry_id_error() { return "条目 id 无效"; }

EventEmitter app_emitter(const fw::AppHandle& app) {
  return [app](const std::string& name, const nlohmann::json& payload) { (void)app.emit(name, payload); };
}

OrderedJson record_json(const HistoryRecord& record) {
  OrderedJson out;
  to_json(out, record);
  return out;
}

// Failures that tell nothing about the index's file.
bool transient_failure(int code) {
  code &= 0xff;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_NOMEM || code == SQLITE_INTERRUPT;
}

struct PageFailure {
  std::string text;
  int code = SQLITE_ERROR;  // SQLite's, as the failure left it
};

}  // namespace

std::vector<std::string> history_search_terms(const std::string& search) {
  std::vector<std::string> terms = split_white_space(search);
  for (std::string& term : terms) term = unicode_lower(term);
  return terms;
}

std::expected<HistoryQuery, std::string> build_history_query(const std::optional<HistoryOptions>& options,
                                                             bool with_index, bool keys_current) {
  HistoryQuery query{std::string(kBaseQuery), {}};
  std::int64_t limit = 100, offset = 0;
  std::size_t candidates_in_sql = 0;
  if (options) {
    const HistoryOptions& o = *options;
    if (o.limit) limit = std::min<std::int64_t>(std::max<std::int64_t>(*o.limit, 1), 500);
    if (o.offset) offset = std::max<std::int64_t>(*o.offset, 0);
    if (o.favorite_only.value_or(false)) query.sql += " AND is_favorite = 1";
    if (o.search) {
      const std::vector<std::string> terms = history_search_terms(*o.search);
      // The gram index names the only rows that can match; the clause below decides exactly.
      if (std::string match = search_grams_match(terms); with_index && !match.empty()) {
        const bool signed_rows = signature_narrows(terms);
        query.candidates_sql =
            fmt::format(kCandidateList, signed_rows ? "1" : "0");
        if (!keys_current) query.candidates_sql += kRowsDueForNewKeys;
        query.candidates_params.emplace_back(std::move(match));
        if (signed_rows) query.signature_terms = search_terms_argument(terms);
        candidates_in_sql = query.sql.size();
        query.sql += kAmongCandidates;
        query.candidates_at = query.params.size();
        query.params.emplace_back(nullptr);  // the candidates, bound as a pointer once they are listed
        query.uses_grams = true;
      }
      if (!terms.empty()) {
        const bool ascii = std::all_of(terms.begin(), terms.end(), [](const auto& t) { return is_ascii(t); });
        const bool outside_keys = keys_current && std::all_of(terms.begin(), terms.end(), [](const auto& t) {
          return has_character_with_reading(t);
        });
        query.sql += ascii ? kAsciiTermsClause : outside_keys ? kTextTermsClause : kTermsClause;
        query.params.emplace_back(search_terms_argument(terms));
      }
    }
    if (o.content_type && !o.content_type->empty()) {
      query.sql += " AND content_type = ?";
      query.params.emplace_back(*o.content_type);
    }
    if (o.type_filter) {
      if (std::find(kTypeFilters.begin(), kTypeFilters.end(), *o.type_filter) == kTypeFilters.end())
        return std::unexpected("BusinessError: 条目类型筛选参数无效");
      query.sql +=
          " AND clipboard_kind(content_type, CASE WHEN content_type = 'image' THEN '' ELSE content END) = ?";
      query.params.emplace_back(*o.type_filter);
    }
    if (o.favorite_group_id) {
      query.sql += " AND favorite_group_id = ?";
      query.params.emplace_back(*o.favorite_group_id);
    }
    if (o.uncategorized.value_or(false)) query.sql += " AND favorite_group_id IS NULL";
  }
  if (query.uses_grams) {
    query.row_sql = query.sql;
    query.row_sql.replace(candidates_in_sql, kAmongCandidates.size(), kOneCandidate);
  }
  query.sql += " ORDER BY is_pinned DESC, created_at DESC, id DESC LIMIT ? OFFSET ?";
  query.params.emplace_back(limit);
  query.params.emplace_back(offset);
  query.limit = limit;
  query.offset = offset;
  return query;
}

namespace {

std::function<void()> g_between_search_reads;

using Failed = std::unexpected<PageFailure>;

Failed failure(Database& db, std::string text) {
  return std::unexpected(PageFailure{std::move(text), db.last_error().code});
}

DbResult<void> bind_values(Statement& stmt, std::span<const SqlValue> values) {
  if (stmt.parameter_count() != static_cast<int>(values.size())) {
    return std::unexpected(format_db_error(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                                       values.size(), stmt.parameter_count())));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (auto bound = bind_sql_value(stmt, static_cast<int>(i + 1), values[i]); !bound) return bound;
  }
  return {};
}

// Hands the statement's current row, as the answer carries it, to `each`.
template <class Each>
std::expected<void, PageFailure> hand_row(Database& db, const Statement& stmt, const HistoryColumns& columns,
                                          Each& each) {
  auto row = view_history_row(stmt, columns);
  if (!row) return failure(db, row.error());
  each(use_thumb_as_image_content(*row));
  return {};
}

// The ids a statement of one column gives, bound to `values`, in its order.
std::expected<std::vector<std::int64_t>, PageFailure> read_ids(Database& db, std::string_view sql,
                                                               std::span<const SqlValue> values) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return failure(db, stmt.error());
  if (auto bound = bind_values(*stmt, values); !bound) return failure(db, bound.error());
  std::vector<std::int64_t> ids;
  while (true) {
    auto more = stmt->step();
    if (!more) return failure(db, more.error());
    if (!*more) return ids;
    ids.push_back(sqlite3_column_int64(stmt->handle(), 0));
  }
}

// Sorts the ids and drops the repeated ones. The index names its rows in the order of their ids, and
// the few rows listed after them (queued changes, rows due for new keys) are sorted alone and merged in.
void each_once(std::vector<std::int64_t>& ids) {
  const auto sorted_until = std::is_sorted_until(ids.begin(), ids.end());
  if (sorted_until != ids.end()) {
    std::sort(sorted_until, ids.end());
    std::inplace_merge(ids.begin(), sorted_until, ids.end());
  }
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The rows with a signature that it admits are added to `listed` (sorted, each once), newest first,
// until the candidates are more than the page needs; the rest are left `unasked`, and the page asks
// their signatures as it comes to them. A search of a common term, whose page is mostly among the
// newest rows, reads few signatures; one of few answers asks them all (either now or on its walk
// through the history), and tests exactly only the rows they admit. When the signatures asked
// admitted most rows, the rest are listed unasked: asking would seldom spare an exact test, which
// for a plain word in a short text costs less than finding the row's signature.
void add_admitted(Database& db, const std::string& terms, const std::vector<std::int64_t>& signed_rows,
                  std::size_t needed, SearchCandidates& candidates) {
  std::vector<std::int64_t>& listed = candidates.listed;
  StoredSignatures signatures(db, terms);
  std::vector<std::int64_t> added;
  std::size_t asked = 0;
  auto row = signed_rows.rbegin();
  for (; row != signed_rows.rend() && listed.size() + added.size() <= needed; ++row) {
    if (std::binary_search(listed.begin(), listed.end(), *row)) continue;
    ++asked;
    if (signatures.admits_row(*row)) added.push_back(*row);
  }
  std::vector<std::int64_t>& rest = 2 * added.size() > asked ? added : candidates.unasked;
  for (; row != signed_rows.rend(); ++row) {
    if (!std::binary_search(listed.begin(), listed.end(), *row)) rest.push_back(*row);
  }
  std::reverse(candidates.unasked.begin(), candidates.unasked.end());
  listed.insert(listed.end(), added.begin(), added.end());
  each_once(listed);
}

std::expected<SearchCandidates, PageFailure> list_candidates(Database& db, const HistoryQuery& query) {
  auto stmt = db.prepare_cached(query.candidates_sql);
  if (!stmt) return failure(db, stmt.error());
  if (auto bound = bind_values(*stmt, query.candidates_params); !bound) return failure(db, bound.error());
  SearchCandidates out;
  out.signature_terms = query.signature_terms.value_or("");
  out.db = &db;
  std::vector<std::int64_t> signed_rows;
  // Read alongside the rows the index names rather than sought for each: a row without a signature
  // is not tested by one (a signature is kilobytes for a long text, none of it read here).
  SignedRows signed_ids(db);
  while (true) {
    auto more = stmt->step();
    if (!more) return failure(db, more.error());
    if (!*more) break;
    const std::int64_t id = sqlite3_column_int64(stmt->handle(), 0);
    bool has_signature = false;
    if (sqlite3_column_int(stmt->handle(), 1)) {
      auto has = signed_ids.has(id);
      if (!has) return failure(db, has.error());
      has_signature = *has;
    }
    (has_signature ? signed_rows : out.listed).push_back(id);
  }
  each_once(out.listed);
  if (!signed_rows.empty()) {
    each_once(signed_rows);
    // The page's rows and those before it, and as many again: rows a signature admits that lack
    // the terms are not rare for long terms over long texts.
    const auto needed = static_cast<std::size_t>(2 * (query.limit + query.offset));
    add_admitted(db, out.signature_terms, signed_rows, needed, out);
  }
  auto reach = read_ids(db, kIndexedThrough, {});
  if (!reach) return std::unexpected(reach.error());
  out.indexed_through = reach->empty() ? 0 : reach->front();
  return out;
}

std::string json_array(const std::vector<std::int64_t>& ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

// The page from few candidates: put in the page's order, then tested one by one until it is full (a
// row whose signature was not asked yet is asked first).
template <class Each>
std::expected<void, PageFailure> read_few_candidates(Database& db, const HistoryQuery& query,
                                                     const SearchCandidates& candidates, Each& each) {
  std::vector<std::int64_t> ids = candidates.listed;
  ids.insert(ids.end(), candidates.unasked.begin(), candidates.unasked.end());
  each_once(ids);
  // In the order noted on the connection while the file is as noted (no row read); else each row's.
  auto noted = in_noted_history_order(db, ids);
  if (!noted) return failure(db, noted.error());
  std::expected<std::vector<std::int64_t>, PageFailure> ordered;
  if (*noted) {
    ordered = std::move(**noted);
  } else {
    const SqlValue listed[] = {json_array(ids)};
    ordered = read_ids(db, kCandidatesInOrder, listed);
    if (!ordered) return std::unexpected(ordered.error());
  }
  auto stmt = db.prepare_cached(query.row_sql);
  if (!stmt) return failure(db, stmt.error());
  // The page's values but its bounds; the candidate's id goes in the candidates' place.
  std::vector<SqlValue> values(query.params.begin(), query.params.end() - 2);
  std::optional<StoredSignatures> signatures;
  if (!candidates.unasked.empty()) signatures.emplace(db, query.signature_terms.value_or(""));
  if (auto bound = bind_values(*stmt, values); !bound) return failure(db, bound.error());
  const HistoryColumns columns = history_columns(*stmt);
  std::int64_t passed = 0, handed = 0;
  for (std::int64_t id : *ordered) {
    if (handed == query.limit) break;
    if (signatures && std::binary_search(candidates.unasked.begin(), candidates.unasked.end(), id) &&
        !std::binary_search(candidates.listed.begin(), candidates.listed.end(), id) && !signatures->admits_row(id))
      continue;
    stmt->rewind();
    auto bound = stmt->bind(static_cast<int>(query.candidates_at + 1), id);
    if (!bound) return failure(db, bound.error());
    auto found = stmt->step();
    if (!found) return failure(db, found.error());
    if (!*found || passed++ < query.offset) continue;
    if (auto handed_on = hand_row(db, *stmt, columns, each); !handed_on) return handed_on;
    ++handed;
  }
  return {};
}

// Runs the query and hands each row, as the answer carries it, to `each` (the row lasts for the call).
template <class Each>
std::expected<void, PageFailure> read_rows(Database& db, const HistoryQuery& query, Each& each) {
  auto fail = [&](std::string text) { return failure(db, std::move(text)); };
  std::optional<Transaction> snapshot;
  // Bound to the page's statement: they outlive its steps (the cache clears its bindings once released).
  std::optional<SearchCandidates> candidates;
  if (query.uses_grams) {
    auto begun = begin_transaction(db);
    if (!begun) return std::unexpected(PageFailure{format_db_error(begun.error()), begun.error().code});
    snapshot = std::move(*begun);
    // The index's file is read first: the history read after it then holds every change the index
    // says it has taken in (and the queue entries it has not are not pruned while a search runs).
    if (auto read = db.execute(kReadIndexState); !read) return fail(read.error());
    if (g_between_search_reads) g_between_search_reads();
    if (auto read = db.execute(kReadHistoryState); !read) return fail(read.error());
    auto listed = list_candidates(db, query);
    if (!listed) return std::unexpected(listed.error());
    candidates = std::move(*listed);
    std::vector<std::int64_t>& few = candidates->listed;
    const std::size_t count = few.size() + candidates->unasked.size();
    if (count <= kFewCandidates) {
      // Enough of the rows above the indexed ones to tell whether all of them still make few.
      const SqlValue bounds[] = {candidates->indexed_through, static_cast<std::int64_t>(kFewCandidates + 1 - count)};
      auto above = read_ids(db, kRowsAbove, bounds);
      if (!above) return std::unexpected(above.error());
      if (count + above->size() <= kFewCandidates) {
        few.insert(few.end(), above->begin(), above->end());
        each_once(few);
        return read_few_candidates(db, query, *candidates, each);
      }
    }
  }
  // The same few statement texts come again and again (the page, a search of one or two terms).
  auto stmt = db.prepare_cached(query.sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = bind_values(*stmt, query.params); !bound) return fail(bound.error());
  if (candidates && sqlite3_bind_pointer(stmt->handle(), static_cast<int>(query.candidates_at + 1), &*candidates,
                                         kSearchCandidatesPointer, nullptr) != SQLITE_OK)
    return fail(format_db_error(db.last_error()));
  const HistoryColumns columns = history_columns(*stmt);
  while (true) {
    auto more = stmt->step();
    if (!more) return fail(more.error());
    if (!*more) return {};
    if (auto handed = hand_row(db, *stmt, columns, each); !handed) return handed;
  }
}

// Runs the page's query and hands each row, as the answer carries it, to `each`; `restart` drops
// the rows handed on so far when a search answers again without the index, or says that it cannot
// (they were sent already): the search fails then.
template <class Each, class Restart>
std::expected<void, std::string> read_history_page(const CommandContext& context, const CommandArgs& args, Each each,
                                                   Restart restart) {
  auto state = context.app.state<AppState>();
  const auto options = args.opt_record<HistoryOptions>("options");
  auto query = build_history_query(options);
  if (!query) return std::unexpected(query.error());
  // The index's background work waits while a search runs, and the start's warm-up of the search
  // connection stops as soon as one waits: a search is counted before it first locks the connection.
  struct Running {
    AppState& s;
    explicit Running(AppState& state) : s(state) { ++s.searches_running; }
    ~Running() {
      --s.searches_running;
      ++s.searches_done;
    }
  };
  std::optional<Running> running;
  if (query->uses_grams) running.emplace(*state);
  // Searches read on a connection of their own, when there is one: captures do not hold them up.
  Guarded<Database>* connection = &state->db;
  if (query->uses_grams && state->search_db.lock()->is_open()) connection = &state->search_db;
  auto db = connection->lock();
  // The first search after the start's warm-up read into the cache the warm-up held at what it had
  // filled: its caches are set back to their sizes once it is done, before the lock is let go.
  struct RestoreHeldCaches {
    Database& db;
    ~RestoreHeldCaches() { restore_held_cache_sizes(db); }
  } restore_held{*db};
  // Keys are made again only after a start on a file of another version, never made stale later: a
  // search that finds them all current may leave out the rows due for new keys, and the keys for
  // terms they cannot hold.
  const bool keys_current = options && options->search && (query->uses_grams || !is_ascii(*options->search)) &&
                            search_keys_current(*db).value_or(false);
  if (keys_current) query = build_history_query(options, true, true);
  if (query->uses_grams && search_grams_attached(*db)) {
    auto read = read_rows(*db, *query, each);
    if (read) return {};
    const bool restarted = restart();
    if (!transient_failure(read.error().code)) {
      // A damaged or unreadable index: this connection lets go of its file (a broken file can fail
      // every later statement here), and the upkeep, finding it so, makes the file anew.
      write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索索引不可用，已改为逐条搜索: {}", read.error().text));
      (void)detach_search_grams(*db);
      state->search_index_damaged = true;
    }
    if (!restarted) return std::unexpected(read.error().text);
  }
  // Without the index every row is tested.
  if (query->uses_grams) query = build_history_query(options, false, keys_current);
  auto read = read_rows(*db, *query, each);
  if (!read) return std::unexpected(read.error().text);
  return {};
}

}  // namespace

void set_between_search_reads_hook(std::function<void()> hook) { g_between_search_reads = std::move(hook); }

void prepare_history_searches(Database& db) {
  // A term of each kind: letters a signature narrows by, one it does not, Chinese characters, and
  // characters that have no reading; with the keys current, as they are but for a start after a change
  // of their version.
  for (const char* term : {"zhong", "q", "中文", "é"}) {
    auto query = build_history_query(HistoryOptions{.search = term}, true, true);
    if (!query || !query->uses_grams) continue;
    for (const std::string* sql : {&query->sql, &query->candidates_sql, &query->row_sql}) (void)db.prepare_cached(*sql);
  }
  for (std::string_view sql : {kReadIndexState, kReadHistoryState, kIndexedThrough, kRowsAbove, kCandidatesInOrder})
    (void)db.prepare_cached(sql);
  // The index compiles statements of its own at its first read on a connection: one term's first entry.
  (void)db.execute("SELECT rowid FROM grams.clipboard_grams WHERE clipboard_grams MATCH '\"x61\"' LIMIT 1");
  (void)search_keys_current(db);
  SignedRows signed_rows(db);
  (void)signed_rows.has(0);
  // The cursors a search reads signatures' slices with, all of one statement: held together, so
  // that the cache keeps as many.
  std::vector<Statement> cursors;
  for (std::size_t i = 0; i < StoredSignatures::kCursors; ++i) {
    if (auto stmt = db.prepare_cached(StoredSignatures::kSliceCursorSql)) cursors.push_back(std::move(*stmt));
  }
}

namespace clipboard_commands {

CommandResult get_clipboard_history(const CommandContext& context, const CommandArgs& args) {
  OrderedJson out = OrderedJson::array();
  auto read = read_history_page(
      context, args, [&](const HistoryRowView& row) { out.push_back(record_json(to_history_record(row))); },
      [&] {
        out = OrderedJson::array();
        return true;
      });
  if (!read) return std::unexpected(read.error());
  return out;
}

CommandTextResult get_clipboard_history_text(const CommandContext& context, const CommandArgs& args) {
  // Each row is copied once, into the answer's pieces; a page of long entries is never held twice.
  // Full pieces go out while later rows are still read, when the caller sends them so.
  TextPieces out;
  out.send_full_pieces_to(context.answer_outlet);
  out.push_back('[');
  auto read = read_history_page(
      context, args,
      [&](const HistoryRowView& row) {
        if (out.size() > 1) out.push_back(',');
        serialize_history_row(row, out);
      },
      [&] {
        if (out.sent_on()) return false;
        out.resize(1);
        return true;
      });
  if (!read) return std::unexpected(read.error());
  out.push_back(']');
  return out;
}

CommandResult toggle_pin_item(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t id = args.i64("id");
  OrderedJson result = OrderedJson::object();
  if (id <= 0) {
    result["ok"] = false;
    result["message"] = entry_id_error();
    return result;
  }
  auto state = context.app.state<AppState>();
  auto db = state->db.lock();
  auto record = get_history_record(*db, id);
  if (!record) return std::unexpected(record.error());
  result["ok"] = true;
  if (!*record) return result;
  if ((*record)->is_pinned == 0) {
    const std::int64_t max_pinned = state->settings.snapshot().max_pinned_items;
    auto stmt = db->prepare_cached("SELECT COUNT(*) FROM clipboard_history WHERE is_pinned = 1");
    if (!stmt) return std::unexpected(stmt.error());
    auto has_row = stmt->step();
    if (!has_row) return std::unexpected(has_row.error());
    auto pinned = row_get_i64(*stmt, 0);
    stmt->reset();
    if (!pinned) return std::unexpected(pinned.error());
    if (*pinned >= max_pinned) {
      result["ok"] = false;
      result["message"] = fmt::format("最多可置顶 {} 条，请先取消其他条目的置顶", max_pinned);
      return result;
    }
  }
  if (auto changed = db->execute(
          "UPDATE clipboard_history SET is_pinned = CASE WHEN is_pinned = 1 THEN 0 ELSE 1 END WHERE id = ?1", id);
      !changed)
    return std::unexpected(changed.error());
  auto after = get_history_record(*db, id);
  if (!after) return std::unexpected(after.error());
  if (*after) result["item"] = record_json(use_thumb_as_image_content(std::move(**after)));
  return result;
}

CommandResult delete_clipboard_item(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t id = args.i64("id");
  if (id <= 0) return std::unexpected(entry_id_error());
  auto state = context.app.state<AppState>();
  auto deleted = delete_history_record(*state->db.lock(), id);
  if (!deleted) return std::unexpected(deleted.error());
  return OrderedJson(*deleted);
}

CommandResult clear_clipboard_history(const CommandContext& context, const CommandArgs&) {
  auto state = context.app.state<AppState>();
  auto db = state->db.lock();
  auto tx = begin_transaction(*db);
  if (!tx) return std::unexpected(format_db_error(tx.error()));
  // The gram index starts over rather than queueing every removed row; the few rows kept are
  // indexed again in the background.
  if (auto done = restart_search_grams(*db, "DELETE FROM clipboard_history WHERE is_favorite = 0 AND is_pinned = 0");
      !done)
    return std::unexpected(done.error());
  auto count = count_history_rows(*db);
  if (!count) return std::unexpected(count.error());
  // With nothing left the next capture starts again at id 1.
  if (*count == 0) (void)db->execute("DELETE FROM sqlite_sequence WHERE name = 'clipboard_history'");
  if (auto committed = tx->commit(); !committed) return std::unexpected(format_db_error(committed.error()));
  return OrderedJson(nullptr);
}

CommandResult cleanup_expired_history(const CommandContext& context, const CommandArgs&) {
  auto state = context.app.state<AppState>();
  const std::int64_t retain_days = state->settings.snapshot().retain_days;
  auto purged = purge_expired_history(state->db.raw_mutex(), state->db.unsafe_value(), retain_days,
                                      app_emitter(context.app));
  if (!purged) return std::unexpected(purged.error());
  return OrderedJson(*purged);
}

}  // namespace clipboard_commands
}  // namespace vexlo
