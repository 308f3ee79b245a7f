#include "storage/search_grams.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "storage/rows.hpp"
#include "storage/search_index.hpp"

namespace vexlo {

namespace {

constexpr const char* kTokenizerName = "vexlo_char_grams";
// The tokenizer of indexes made before grams started at character boundaries only; such an index is
// dropped and made again, which needs the name.
constexpr const char* kOldTokenizerName = "vexlo_grams";

// A byte that continues a UTF-8 character. A term is found in a text only where a character starts
// (or, in bytes that are not UTF-8, where such a byte is not), so grams starting inside a character
// are never needed: for Chinese text they were two thirds of all grams.
bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A term of many bytes has many grams; a dozen of them already leave few rows to check.
constexpr std::size_t kMaxGramsPerTerm = 12;

// Index pages one merge step writes: about two milliseconds of work, so a capture waits little for one.
constexpr std::int64_t kMergePagesPerStep = 8;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A gram as one number: its bytes and its length, never 0.
std::uint32_t gram_code(std::string_view text, std::size_t at, std::size_t len) {
  std::uint32_t code = static_cast<std::uint32_t>(len) << 24;
  for (std::size_t i = 0; i < len; ++i) code |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + i])) << (8 * (2 - i));
  return code;
}

// The distinct grams of a text, in first-seen order.
class GramSet {
 public:
  explicit GramSet(std::size_t expected) {
    std::size_t size = 64;
    while (size < expected * 2) size *= 2;
    slots_.assign(size, 0);
  }
  template <class Emit>
  void add_all(std::string_view text, Emit&& emit) {
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (continues_character(text[at])) continue;
      for (std::size_t len = 1; len <= 3 && at + len <= text.size(); ++len) {
        if (insert(gram_code(text, at, len))) {
          if (!emit(text.substr(at, len))) return;
        }
      }
    }
  }

 private:
  bool insert(std::uint32_t code) {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = (code * 2654435761u) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == code) return false;
      if (slots_[i] == 0) {
        slots_[i] = code;
        return true;
      }
    }
  }
  std::vector<std::uint32_t> slots_;
};

// The grams of a term the index is asked for: its distinct 3-grams that start a character, or the
// term itself when shorter. None for a term that starts inside a character.
std::vector<std::string> term_grams(std::string_view term) {
  if (term.empty() || continues_character(term.front())) return {};
  if (term.size() < 3) return {std::string(term)};
  std::vector<std::string> out;
  for (std::size_t at = 0; at + 3 <= term.size() && out.size() < kMaxGramsPerTerm; ++at) {
    if (continues_character(term[at])) continue;
    std::string gram(term.substr(at, 3));
    if (std::find(out.begin(), out.end(), gram) == out.end()) out.push_back(std::move(gram));
  }
  return out;
}

std::string hex_token(std::string_view gram) {
  std::string out = "\"x";
  for (char c : gram) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out + "\"";
}

std::optional<std::string> unhex_token(std::string_view token) {
  if (token.size() < 3 || token.front() != 'x' || token.size() % 2 == 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < token.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    int hi = nibble(token[i]), lo = nibble(token[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string all_of(const std::vector<std::string>& grams) {
  std::string out = "(";
  for (std::size_t i = 0; i < grams.size(); ++i) out += (i ? " AND " : "") + hex_token(grams[i]);
  return out + ")";
}

// Calls emit(gram) for each distinct gram of the text, in first-seen order, while it gives true.
template <class Emit>
void each_distinct_gram(std::string_view text, Emit&& emit) {
  GramSet seen(text.size() * 3 < 4096 ? text.size() * 3 : 4096 + text.size());
  seen.add_all(text, std::forward<Emit>(emit));
}

// The row whose body the next document the tokenizer is given may be: its grams were found before
// the database lock was taken, so under the lock they are only handed to FTS5.
thread_local const SearchGramsWork::Row* t_prepared = nullptr;

class HandOver {
 public:
  explicit HandOver(const SearchGramsWork::Row& row) { t_prepared = &row; }
  ~HandOver() { t_prepared = nullptr; }
  HandOver(const HandOver&) = delete;
  HandOver& operator=(const HandOver&) = delete;
};

// A gram of the prepared list: its offset in the body and its length (1 to 3).
std::uint32_t gram_span(std::size_t at, std::size_t len) { return static_cast<std::uint32_t>(at << 2 | len); }

// The tokenizer keeps no state: documents give their distinct grams, queries give the one gram each
// quoted string of search_grams_match spells in hex.
int grams_create(void*, const char**, int, Fts5Tokenizer** out) {
  static int instance;
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void grams_delete(Fts5Tokenizer*) {}

int grams_tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int size,
                   int (*token)(void*, int, const char*, int, int, int)) {
  std::string_view input(text ? text : "", static_cast<std::size_t>(size < 0 ? 0 : size));
  if (flags & FTS5_TOKENIZE_QUERY) {
    auto gram = unhex_token(input);
    if (!gram) return token(ctx, 0, input.data(), static_cast<int>(input.size()), 0, size);
    return token(ctx, 0, gram->data(), static_cast<int>(gram->size()), 0, size);
  }
  int rc = SQLITE_OK;
  if (t_prepared && t_prepared->body == input) {
    for (std::uint32_t span : t_prepared->grams) {
      const int start = static_cast<int>(span >> 2), len = static_cast<int>(span & 3);
      rc = token(ctx, 0, input.data() + start, len, start, start + len);
      if (rc != SQLITE_OK) break;
    }
    return rc;
  }
  each_distinct_gram(input, [&](std::string_view gram) {
    auto start = static_cast<int>(gram.data() - input.data());
    rc = token(ctx, 0, gram.data(), static_cast<int>(gram.size()), start, start + static_cast<int>(gram.size()));
    return rc == SQLITE_OK;
  });
  return rc;
}

std::string_view value_text(sqlite3_value* value) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// Any value is read as text: the function must not fail, or rows could no longer be deleted.
void sql_search_grams_body(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string body = search_grams_body(value_text(argv[0]), value_text(argv[1]), value_text(argv[2]));
  sqlite3_result_text64(ctx, body.data(), body.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

bool contains(std::string_view haystack, std::string_view needle) {
#ifdef _WIN32  // no memmem in the Windows C library
  return haystack.find(needle) != std::string_view::npos;
#else
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
#endif
}

// Whether the lower-cased term occurs in the text with its ASCII letters lower-cased, as
// instr(lower(text), term) > 0 tells, without a lower-cased copy when the term has no letter.
bool contains_ascii_folded(std::string_view text, std::string_view term) {
  bool has_letter = false;
  for (char c : term) has_letter = has_letter || (c >= 'a' && c <= 'z');
  if (!has_letter) return contains(text, term);  // a window without letters is the same folded or not
  thread_local std::string folded;
  folded.assign(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return contains(folded, term);
}

// search_term_matches(pinyin, initials, content, preview, V, T): one search term's test, the same
// as instr(pinyin, V) > 0 OR instr(initials, V) > 0 OR instr(pinyin, T) > 0 OR
// instr(lower(content), T) > 0 OR instr(lower(preview), T) > 0, in one pass without copies.
void sql_search_term_matches(sqlite3_context* ctx, int, sqlite3_value** argv) {
  for (int i = 0; i < 6; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
      sqlite3_result_int(ctx, 0);
      return;
    }
  }
  std::string_view pinyin = value_text(argv[0]), initials = value_text(argv[1]);
  std::string_view v = value_text(argv[4]), t = value_text(argv[5]);
  bool ascii_term = true;
  for (char c : t) ascii_term = ascii_term && static_cast<unsigned char>(c) < 0x80;
  // The pinyin key holds the content and preview with every ASCII character lower-cased in place,
  // so an ASCII term found in them is found in the key: only other terms need the texts themselves.
  bool hit = contains(pinyin, v) || contains(initials, v) || (t != v && contains(pinyin, t)) ||
             (!ascii_term &&
              (contains_ascii_folded(value_text(argv[2]), t) || contains_ascii_folded(value_text(argv[3]), t)));
  sqlite3_result_int(ctx, hit ? 1 : 0);
}

fts5_api* fts5_api_of(Database& db) {
  fts5_api* api = nullptr;
  auto stmt = db.prepare("SELECT fts5(?1)");
  if (!stmt) return nullptr;
  sqlite3_bind_pointer(stmt->handle(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  (void)stmt->step();
  return api;
}

constexpr std::string_view kBodyOfNew = "search_grams_body(NEW.content_type, NEW.content, COALESCE(NEW.preview, ''))";
constexpr std::string_view kBodyOfOld = "search_grams_body(OLD.content_type, OLD.content, COALESCE(OLD.preview, ''))";

// Rows from next_id to last_id have no grams yet and are indexed in the background (new rows, the
// rows a file held before it had the index, the rows a clear left); until then the triggers leave
// them alone and a search checks them without the index.
constexpr std::string_view kPendingRange =
    "BETWEEN COALESCE((SELECT next_id FROM clipboard_grams_fill), 1) "
    "AND COALESCE((SELECT last_id FROM clipboard_grams_fill), 0)";

constexpr std::string_view kFillTable =
    "CREATE TABLE IF NOT EXISTS clipboard_grams_fill (next_id INTEGER NOT NULL, last_id INTEGER NOT NULL);\n";

// What the 'delete' of a removed row's grams needs, queued by the delete trigger: copying a row is far
// cheaper than computing and tokenizing its body. AUTOINCREMENT, so that an entry read before a clear
// emptied the queue is never mistaken for a later one.
constexpr std::string_view kDeadTable =
    "CREATE TABLE IF NOT EXISTS clipboard_grams_dead (seq INTEGER PRIMARY KEY AUTOINCREMENT, id INTEGER NOT NULL, "
    "content_type TEXT NOT NULL, content TEXT NOT NULL, preview TEXT NOT NULL);\n";

// Text read per step of the background work: its bodies are tokenized while the lock is held.
constexpr std::size_t kStepBytes = 8 * 1024;

std::string grams_table_script() {
  return fmt::format(
      "CREATE VIRTUAL TABLE clipboard_grams USING fts5(body, content='', columnsize=0, detail=none, "
      "tokenize='{0}');\n"
      "{1}{2}"
      "DELETE FROM clipboard_grams_fill;\n"
      "DELETE FROM clipboard_grams_dead;\n"
      "INSERT INTO clipboard_grams_fill SELECT 1, COALESCE(MAX(id), 0) FROM clipboard_history;\n",
      kTokenizerName, kFillTable, kDeadTable);
}

// Made again at every start whose file lacks their current form. A new row joins the pending range,
// which stays one range because new ids only grow; a row below it (an id AUTOINCREMENT never gives)
// is indexed at once.
std::string grams_triggers_script() {
  return fmt::format(
      "DROP TRIGGER IF EXISTS clipboard_grams_insert;\n"
      "DROP TRIGGER IF EXISTS clipboard_grams_update;\n"
      "DROP TRIGGER IF EXISTS clipboard_grams_delete;\n"
      "CREATE TRIGGER clipboard_grams_insert AFTER INSERT ON clipboard_history BEGIN\n"
      "  INSERT INTO clipboard_grams(rowid, body) SELECT NEW.id, {0}\n"
      "    WHERE NEW.id < (SELECT next_id FROM clipboard_grams_fill);\n"
      "  UPDATE clipboard_grams_fill SET next_id = CASE WHEN next_id > last_id THEN NEW.id ELSE next_id END,\n"
      "    last_id = max(last_id, NEW.id) WHERE NEW.id >= next_id;\n"
      "END;\n"
      "CREATE TRIGGER clipboard_grams_update AFTER UPDATE OF content, content_type, preview ON clipboard_history\n"
      "WHEN NOT (OLD.id {2}) BEGIN\n"
      "  INSERT INTO clipboard_grams(clipboard_grams, rowid, body) VALUES ('delete', OLD.id, {1});\n"
      "  INSERT INTO clipboard_grams(rowid, body) VALUES (NEW.id, {0});\n"
      "END;\n"
      "CREATE TRIGGER clipboard_grams_delete AFTER DELETE ON clipboard_history\n"
      "WHEN NOT (OLD.id {2}) BEGIN\n"
      "  INSERT INTO clipboard_grams_dead (id, content_type, content, preview) VALUES (OLD.id, OLD.content_type,\n"
      "    CASE WHEN OLD.content_type = 'image' THEN '' ELSE OLD.content END, COALESCE(OLD.preview, ''));\n"
      "END;\n",
      kBodyOfNew, kBodyOfOld, kPendingRange);
}

// Whether the query, its one parameter bound to `value`, gives a row.
DbResult<bool> gives_row(Database& db, std::string_view sql, std::string_view value) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, value); !bound) return std::unexpected(bound.error());
  auto found = stmt->step();
  stmt->reset();
  if (!found) return std::unexpected(found.error());
  return *found;
}

DbResult<bool> table_exists(Database& db, std::string_view name) {
  return gives_row(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", name);
}

// Whether clipboard_grams exists and was made with the current tokenizer.
DbResult<bool> grams_table_current(Database& db) {
  return gives_row(
      db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'clipboard_grams' AND instr(sql, ?1) > 0",
      kTokenizerName);
}

// True when the index is of the current grams, and its pending range, its queue of removals and the
// triggers that use them are all there.
DbResult<bool> grams_current(Database& db) {
  return gives_row(db,
                   "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = 'clipboard_grams_delete' "
                   "AND instr(sql, 'clipboard_grams_dead') > 0 "
                   "AND EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'clipboard_grams_fill') "
                   "AND EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'clipboard_grams_dead') "
                   "AND EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'clipboard_grams' "
                   "AND instr(sql, ?1) > 0)",
                   kTokenizerName);
}

// Segments are merged by the upkeep thread between captures, not by the write that adds one.
DbResult<void> leave_merging_to_upkeep(Database& db) {
  auto stmt = db.prepare_cached("SELECT 1 FROM clipboard_grams_config WHERE k = 'automerge' AND v = 0");
  if (!stmt) return std::unexpected(stmt.error());
  auto off = stmt->step();
  stmt->reset();
  if (!off) return std::unexpected(off.error());
  if (*off) return {};
  return db.execute_batch("INSERT INTO clipboard_grams(clipboard_grams, rank) VALUES ('automerge', 0);");
}

using WorkRow = SearchGramsWork::Row;

// Steps through the statement's rows (seq, id, content_type, content, preview) until the text read
// reaches the budget, which the rows read use up.
DbResult<std::vector<WorkRow>> read_rows(Statement& stmt, bool with_seq, std::size_t& budget) {
  std::vector<WorkRow> rows;
  const int first = with_seq ? 1 : 0;
  while (budget > 0) {
    auto more = stmt.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    WorkRow row;
    if (with_seq) row.seq = sqlite3_column_int64(stmt.handle(), 0);
    row.id = sqlite3_column_int64(stmt.handle(), first);
    auto text = [&](int col) {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), col));
      return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle(), col)));
    };
    row.content_type = text(first + 1);
    row.content = text(first + 2);
    row.preview = text(first + 3);
    const std::size_t size = row.content.size() + row.preview.size() + 1;
    budget = size >= budget ? 0 : budget - size;
    rows.push_back(std::move(row));
  }
  stmt.reset();
  return rows;
}

// Whether the row is still in the pending range and reads as it did when its body was computed.
DbResult<bool> still_pending_as_read(Database& db, const WorkRow& row) {
  auto stmt = db.prepare_cached(
      "SELECT h.content_type, CASE WHEN h.content_type = 'image' THEN '' ELSE h.content END, "
      "COALESCE(h.preview, '') FROM clipboard_history h, clipboard_grams_fill f "
      "WHERE h.id = ?1 AND h.id BETWEEN f.next_id AND f.last_id");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, row.id); !bound) return std::unexpected(bound.error());
  auto found = stmt->step();
  if (!found) return std::unexpected(found.error());
  bool same = *found && row_get_text(*stmt, 0).value_or("") == row.content_type &&
              row_get_text(*stmt, 1).value_or("") == row.content && row_get_text(*stmt, 2).value_or("") == row.preview;
  stmt->reset();
  return same;
}

DbResult<void> write_removals(Database& db, const std::vector<WorkRow>& removals) {
  for (const WorkRow& row : removals) {
    // An entry a clear took meanwhile has no grams left to remove.
    auto taken = db.execute("DELETE FROM clipboard_grams_dead WHERE seq = ?1", row.seq);
    if (!taken) return std::unexpected(taken.error());
    if (*taken == 0) continue;
    HandOver grams(row);
    auto done = db.execute("INSERT INTO clipboard_grams(clipboard_grams, rowid, body) VALUES ('delete', ?1, ?2)",
                           row.id, row.body);
    if (!done) return std::unexpected(done.error());
  }
  return {};
}

DbResult<void> write_additions(Database& db, const SearchGramsWork& work) {
  auto fill = db.prepare_cached("SELECT next_id FROM clipboard_grams_fill");
  if (!fill) return std::unexpected(fill.error());
  auto has_row = fill->step();
  if (!has_row) return std::unexpected(has_row.error());
  std::optional<std::int64_t> next_id;
  if (*has_row) next_id = sqlite3_column_int64(fill->handle(), 0);
  fill->reset();
  // The range was made again meanwhile (a clear): what was read may no longer be first in it.
  if (next_id != work.range_from) return {};
  std::int64_t from = *next_id;
  for (const WorkRow& row : work.additions) {
    auto same = still_pending_as_read(db, row);
    if (!same) return std::unexpected(same.error());
    // Changed since it was read: it stays pending, with the rows after it, and is read again.
    if (!*same) break;
    HandOver grams(row);
    auto done = db.execute("INSERT INTO clipboard_grams(rowid, body) VALUES (?1, ?2)", row.id, row.body);
    if (!done) return std::unexpected(done.error());
    from = row.id + 1;
  }
  // On to the first row still pending; past the range when none is left.
  auto moved = db.execute(
      "UPDATE clipboard_grams_fill SET next_id = COALESCE((SELECT MIN(h.id) FROM clipboard_history h "
      "WHERE h.id >= ?1 AND h.id <= clipboard_grams_fill.last_id), last_id + 1)",
      from);
  if (!moved) return std::unexpected(moved.error());
  return {};
}

}  // namespace

std::string search_grams_body(std::string_view content_type, std::string_view content, std::string_view preview) {
  std::string_view text = content_type == "image" ? std::string_view{} : content;
  std::string body = ascii_lower(text);
  std::string lower_preview = ascii_lower(preview);
  // A text's preview is its beginning: its grams are there already.
  if (!body.starts_with(lower_preview)) body += "\n" + lower_preview;
  std::string search_text = search_text_of(content_type, content, preview);
  SearchKeys keys = compute_search_keys(search_text);
  // Without Han characters or non-ASCII capitals the keys are the lower-cased text again.
  if (keys.pinyin != ascii_lower(search_text)) body += "\n" + keys.pinyin;
  if (keys.initials != keys.pinyin) body += "\n" + keys.initials;
  return body;
}

std::string search_grams_match(const std::vector<std::string>& terms) {
  std::string out;
  for (const std::string& term : terms) {
    std::vector<std::string> grams = term_grams(term), v_grams = term_grams(replace_u_umlaut_with_v(term));
    // A term without grams narrows nothing: the exact test alone decides it.
    if (grams.empty() || v_grams.empty()) continue;
    std::string clause = all_of(grams);
    if (v_grams != grams) clause = "(" + clause + " OR " + all_of(v_grams) + ")";
    out += (out.empty() ? "" : " AND ") + clause;
  }
  return out;
}

DbResult<void> register_search_grams(Database& db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (sqlite3_create_function_v2(db.handle(), "search_grams_body", 3, kFlags, nullptr, sql_search_grams_body, nullptr,
                                 nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(format_db_error(db.last_error()));
  if (sqlite3_create_function_v2(db.handle(), "search_term_matches", 6, kFlags, nullptr, sql_search_term_matches,
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(format_db_error(db.last_error()));
  fts5_api* api = fts5_api_of(db);
  if (!api) return std::unexpected(format_db_error("FTS5 is not available"));
  static fts5_tokenizer tokenizer{grams_create, grams_delete, grams_tokenize};
  for (const char* name : {kTokenizerName, kOldTokenizerName}) {
    if (api->xCreateTokenizer(api, name, nullptr, &tokenizer, nullptr) != SQLITE_OK)
      return std::unexpected(format_db_error(db.last_error()));
  }
  return {};
}

DbResult<void> ensure_search_grams(Database& db) {
  auto current = grams_current(db);
  if (!current) return std::unexpected(current.error());
  if (*current) return leave_merging_to_upkeep(db);
  auto exists = table_exists(db, "clipboard_grams");
  if (!exists) return std::unexpected(exists.error());
  auto made_now = grams_table_current(db);
  if (!made_now) return std::unexpected(made_now.error());
  auto tx = begin_transaction(db);
  if (!tx) return std::unexpected(format_db_error(tx.error()));
  // An index of the earlier grams is made again: every row goes back to the pending range.
  if (*exists && !*made_now) {
    if (auto done = db.execute_batch("DROP TABLE clipboard_grams;"); !done) return done;
    *exists = false;
  }
  // Table, range, queue and triggers come in one transaction.
  if (!*exists) {
    if (auto done = db.execute_batch(grams_table_script()); !done) return done;
  } else if (auto done = db.execute_batch(
                 std::string(kFillTable) + std::string(kDeadTable) +
                 "INSERT INTO clipboard_grams_fill SELECT 1, 0 WHERE NOT EXISTS (SELECT 1 FROM clipboard_grams_fill);");
             !done) {
    return done;
  }
  if (auto done = db.execute_batch(grams_triggers_script()); !done) return done;
  if (auto committed = tx->commit(); !committed) return std::unexpected(format_db_error(committed.error()));
  return leave_merging_to_upkeep(db);
}

DbResult<bool> merge_search_grams_step(Database& db) {
  const std::int64_t before = sqlite3_total_changes64(db.handle());
  auto done = db.execute("INSERT INTO clipboard_grams(clipboard_grams, rank) VALUES ('merge', ?1)", kMergePagesPerStep);
  if (!done) return std::unexpected(done.error());
  // A step that merged anything counts more than the one change of the command itself.
  return sqlite3_total_changes64(db.handle()) - before >= 2;
}

DbResult<SearchGramsWork> read_search_grams_work(Database& db) {
  SearchGramsWork work;
  std::size_t budget = kStepBytes;
  {
    auto stmt = db.prepare_cached(
        "SELECT seq, id, content_type, content, preview FROM clipboard_grams_dead ORDER BY seq LIMIT 64");
    if (!stmt) return std::unexpected(stmt.error());
    auto rows = read_rows(*stmt, true, budget);
    if (!rows) return std::unexpected(rows.error());
    work.removals = std::move(*rows);
  }
  auto range = db.prepare_cached("SELECT next_id FROM clipboard_grams_fill WHERE next_id <= last_id");
  if (!range) return std::unexpected(range.error());
  auto open = range->step();
  if (!open) return std::unexpected(open.error());
  if (*open) work.range_from = sqlite3_column_int64(range->handle(), 0);
  range->reset();
  if (!work.range_from || budget == 0) return work;
  auto stmt = db.prepare_cached(
      "SELECT h.id, h.content_type, CASE WHEN h.content_type = 'image' THEN '' ELSE h.content END, "
      "COALESCE(h.preview, '') FROM clipboard_history h, clipboard_grams_fill f "
      "WHERE h.id BETWEEN f.next_id AND f.last_id ORDER BY h.id LIMIT 64");
  if (!stmt) return std::unexpected(stmt.error());
  auto rows = read_rows(*stmt, false, budget);
  if (!rows) return std::unexpected(rows.error());
  work.additions = std::move(*rows);
  return work;
}

void compute_search_grams_bodies(SearchGramsWork& work) {
  for (auto* rows : {&work.removals, &work.additions}) {
    for (WorkRow& row : *rows) {
      row.body = search_grams_body(row.content_type, row.content, row.preview);
      row.grams.clear();
      each_distinct_gram(row.body, [&](std::string_view gram) {
        row.grams.push_back(gram_span(static_cast<std::size_t>(gram.data() - row.body.data()), gram.size()));
        return true;
      });
    }
  }
}

DbResult<void> write_search_grams_work(Database& db, const SearchGramsWork& work) {
  if (work.empty()) return {};
  auto tx = begin_transaction(db);
  if (!tx) return std::unexpected(format_db_error(tx.error()));
  if (auto done = write_removals(db, work.removals); !done) return done;
  if (work.range_from) {
    if (auto done = write_additions(db, work); !done) return done;
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(format_db_error(committed.error()));
  return {};
}

DbResult<bool> search_grams_step(Database& db) {
  auto work = read_search_grams_work(db);
  if (!work) return std::unexpected(work.error());
  if (work->empty()) return false;
  compute_search_grams_bodies(*work);
  if (auto done = write_search_grams_work(db, *work); !done) return std::unexpected(done.error());
  return true;
}

DbResult<void> restart_search_grams(Database& db) {
  return db.execute_batch(
      "INSERT INTO clipboard_grams(clipboard_grams) VALUES ('delete-all');\n"
      "DELETE FROM clipboard_grams_dead;\n"
      "UPDATE clipboard_grams_fill SET next_id = 1, last_id = COALESCE((SELECT MAX(id) FROM clipboard_history), 0);");
}

}  // namespace vexlo
