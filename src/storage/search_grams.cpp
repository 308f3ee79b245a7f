#include "storage/search_grams.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>

#include "core/log.hpp"
#include "storage/rows.hpp"
#include "storage/search_candidates.hpp"
#include "storage/search_index.hpp"
#include "storage/search_key.hpp"
#include "storage/search_signature.hpp"
#include "util/path_text.hpp"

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

// The form of the index's file (its user_version): a file of another form is made anew at start.
// 1: the rows' letter signatures beside the grams. 2: signatures of the runs of four to seven letters.
// 3: the same at fewer bits per run. 4: signatures in slices, each slice a record of its own.
// 5: two three-byte characters side by side (a Chinese word) as a gram of their own.
// 6: signatures in 128 slices of whole bytes.
constexpr int kGramsForm = 6;

// A term of many bytes has many grams; a dozen of them already leave few rows to check.
constexpr std::size_t kMaxGramsPerTerm = 12;
// Terms of one search whose grams the index is asked for.
constexpr std::size_t kMaxMatchedTerms = 16;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether a character of three bytes (every Chinese one) starts at `at`.
bool three_byte_character(std::string_view text, std::size_t at) {
  return at + 3 <= text.size() && (static_cast<unsigned char>(text[at]) & 0xF0) == 0xE0 &&
         continues_character(text[at + 1]) && continues_character(text[at + 2]);
}

// The longest gram: two characters of three bytes side by side. A Chinese term's characters are each
// in most Chinese texts; a pair of them, a word, in few.
constexpr std::size_t kPairBytes = 6;

// Whether a gram of two three-byte characters starts at `at`.
bool character_pair(std::string_view text, std::size_t at) {
  return three_byte_character(text, at) && three_byte_character(text, at + 3);
}

// A gram as one number: its bytes and its length, never 0.
std::uint64_t gram_code(std::string_view text, std::size_t at, std::size_t len) {
  std::uint64_t code = static_cast<std::uint64_t>(len) << 48;
  for (std::size_t i = 0; i < len; ++i)
    code |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[at + i])) << (8 * (kPairBytes - 1 - i));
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
      if (character_pair(text, at) && insert(gram_code(text, at, kPairBytes))) {
        if (!emit(text.substr(at, kPairBytes))) return;
      }
    }
  }

 private:
  bool insert(std::uint64_t code) {
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>((code * 0x9E3779B97F4A7C15ull) >> 32) & mask;; i = (i + 1) & mask) {
      if (slots_[i] == code) return false;
      if (slots_[i] == 0) {
        slots_[i] = code;
        return true;
      }
    }
  }
  std::vector<std::uint64_t> slots_;
};

// The grams of a term the index is asked for: its distinct pairs of three-byte characters, then its
// distinct 3-grams that start a character and lie in no such pair (a pair's rows hold both of its
// characters), or the term itself when shorter. None for a term that starts inside a character.
std::vector<std::string> term_grams(std::string_view term) {
  if (term.empty() || continues_character(term.front())) return {};
  if (term.size() < 3) return {std::string(term)};
  std::vector<std::string> out;
  // Whether the gram is asked for, now or before.
  const auto add = [&](std::size_t at, std::size_t len) {
    std::string gram(term.substr(at, len));
    if (std::find(out.begin(), out.end(), gram) != out.end()) return true;
    if (out.size() == kMaxGramsPerTerm) return false;
    out.push_back(std::move(gram));
    return true;
  };
  std::vector<bool> paired(term.size(), false);  // the characters of the pairs asked for
  for (std::size_t at = 0; at + kPairBytes <= term.size(); ++at) {
    if (continues_character(term[at]) || !character_pair(term, at) || !add(at, kPairBytes)) continue;
    paired[at] = paired[at + 3] = true;
  }
  for (std::size_t at = 0; at + 3 <= term.size(); ++at) {
    if (continues_character(term[at]) || (paired[at] && three_byte_character(term, at))) continue;
    add(at, 3);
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

// A gram of the prepared list: its offset in the body and its length (1 to 6).
std::uint32_t gram_span(std::size_t at, std::size_t len) { return static_cast<std::uint32_t>(at << 3 | len); }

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
      const int start = static_cast<int>(span >> 3), len = static_cast<int>(span & 7);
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

bool contains(std::string_view haystack, std::string_view needle) { return search_key::contains_bytes(haystack, needle); }

// The terms of one search as search_terms_match is given them, parsed once per statement.
struct SearchTerms {
  struct Term {
    std::string v, t;  // V (T with "ü" written "v") and T
    bool ascii = true;
    bool has_letter = false;  // an ASCII letter: the texts must be lower-cased to be searched
  };
  std::vector<Term> terms;
};

std::unique_ptr<SearchTerms> parse_search_terms(std::string_view text) {
  auto out = std::make_unique<SearchTerms>();
  while (!text.empty()) {
    const std::size_t tab = text.find('\t'), end = text.find('\n');
    if (tab == std::string_view::npos || end == std::string_view::npos || tab > end) break;
    SearchTerms::Term term{std::string(text.substr(0, tab)), std::string(text.substr(tab + 1, end - tab - 1))};
    for (char c : term.t) {
      term.ascii = term.ascii && static_cast<unsigned char>(c) < 0x80;
      term.has_letter = term.has_letter || (c >= 'a' && c <= 'z');
    }
    out->terms.push_back(std::move(term));
    text.remove_prefix(end + 1);
  }
  return out;
}

// search_terms_match(pinyin, initials, content, preview, terms): whether every term matches, each as
// instr(pinyin, V) > 0 OR instr(initials, V) > 0 OR instr(pinyin, T) > 0 OR
// instr(lower(content), T) > 0 OR instr(lower(preview), T) > 0 tells. One call for all the terms, so
// that a search of a thousand terms stays one shallow expression.
void sql_search_terms_match(sqlite3_context* ctx, int, sqlite3_value** argv) {
  for (int i = 0; i < 5; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
      sqlite3_result_int(ctx, 0);
      return;
    }
  }
  std::unique_ptr<SearchTerms> parsed;
  auto* terms = static_cast<SearchTerms*>(sqlite3_get_auxdata(ctx, 4));
  if (!terms) {
    parsed = parse_search_terms(value_text(argv[4]));
    terms = parsed.get();
  }
  std::string_view pinyin = value_text(argv[0]), initials = value_text(argv[1]);
  std::string_view content = value_text(argv[2]), preview = value_text(argv[3]);
  std::optional<std::string> folded_content, folded_preview;
  bool all = true;
  for (const SearchTerms::Term& term : terms->terms) {
    // The plain tests first: the test of every reading of a key walks all of it.
    bool hit = search_key::contains_quickly(pinyin, term.v) || search_key::contains_quickly(initials, term.v) ||
               (term.t != term.v && search_key::contains_quickly(pinyin, term.t));
    // The pinyin key holds the content and preview with every ASCII character lower-cased in place,
    // so an ASCII term found in them is found in the key: only other terms need the texts themselves.
    if (!hit && !term.ascii) {
      if (!term.has_letter) {  // a window without letters is the same folded or not
        hit = contains(content, term.t) || contains(preview, term.t);
      } else {
        if (!folded_content) folded_content = ascii_lower(content), folded_preview = ascii_lower(preview);
        hit = contains(*folded_content, term.t) || contains(*folded_preview, term.t);
      }
    }
    if (!hit) {
      hit = search_key::contains_slowly(pinyin, term.v) || search_key::contains_slowly(initials, term.v) ||
            (term.t != term.v && search_key::contains_slowly(pinyin, term.t));
    }
    if (!hit) {
      all = false;
      break;
    }
  }
  sqlite3_result_int(ctx, all ? 1 : 0);
  // Kept for the next rows while the argument stays the same.
  if (parsed) sqlite3_set_auxdata(ctx, 4, parsed.release(), [](void* p) { delete static_cast<SearchTerms*>(p); });
}

fts5_api* fts5_api_of(Database& db) {
  fts5_api* api = nullptr;
  auto stmt = db.prepare("SELECT fts5(?1)");
  if (!stmt) return nullptr;
  sqlite3_bind_pointer(stmt->handle(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  (void)stmt->step();
  return api;
}

// The queue of body changes in the history's own file. A delete or a change of content, type or
// preview queues the row's earlier body: the grams the index may hold for it. A row inserted under
// an id that AUTOINCREMENT would not give (below the highest id so far) queues a mark that no body
// came before. AUTOINCREMENT, so that an entry is never mistaken for an earlier one. The epoch names
// the index's generation: a clear gives a new one, and an index of another generation is made again.
constexpr std::string_view kQueueTables =
    "CREATE TABLE IF NOT EXISTS clipboard_grams_queue (seq INTEGER PRIMARY KEY AUTOINCREMENT, id INTEGER NOT NULL, "
    "content_type TEXT, content TEXT NOT NULL, preview TEXT NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS idx_clipboard_grams_queue_id ON clipboard_grams_queue(id, seq);\n"
    "CREATE TABLE IF NOT EXISTS clipboard_grams_epoch (generation INTEGER NOT NULL, queueing INTEGER NOT NULL);\n"
    "INSERT INTO clipboard_grams_epoch SELECT abs(random()), 1 WHERE NOT EXISTS (SELECT 1 FROM clipboard_grams_epoch);\n";

constexpr std::string_view kOldBody =
    "(OLD.id, COALESCE(OLD.content_type, ''), CASE WHEN OLD.content_type = 'image' THEN '' ELSE OLD.content END, "
    "COALESCE(OLD.preview, ''))";

// The highest id AUTOINCREMENT has given; an insert reads it before the statement moves it on.
constexpr std::string_view kTopId =
    "COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'clipboard_history'), 0)";

std::string queue_triggers_script() {
  return fmt::format(
      "DROP TRIGGER IF EXISTS clipboard_grams_insert;\n"
      "DROP TRIGGER IF EXISTS clipboard_grams_update;\n"
      "DROP TRIGGER IF EXISTS clipboard_grams_delete;\n"
      "CREATE TRIGGER clipboard_grams_insert AFTER INSERT ON clipboard_history WHEN NEW.id <= {1} BEGIN\n"
      "  INSERT INTO clipboard_grams_queue (id, content_type, content, preview) VALUES (NEW.id, NULL, '', '');\n"
      "END;\n"
      "CREATE TRIGGER clipboard_grams_update AFTER UPDATE OF content, content_type, preview ON clipboard_history\n"
      "WHEN (SELECT queueing FROM clipboard_grams_epoch) BEGIN\n"
      "  INSERT INTO clipboard_grams_queue (id, content_type, content, preview) VALUES {0};\n"
      "END;\n"
      "CREATE TRIGGER clipboard_grams_delete AFTER DELETE ON clipboard_history\n"
      "WHEN (SELECT queueing FROM clipboard_grams_epoch) BEGIN\n"
      "  INSERT INTO clipboard_grams_queue (id, content_type, content, preview) VALUES {0};\n"
      "END;\n",
      kOldBody, kTopId);
}

// The index's own file: the grams, and how far they reach. For every id up to indexed_through they
// are the grams of the body the row had once the queue was taken in up to queue_done; rows above it
// are not indexed yet, and rows with later queue entries are checked without the index.
std::string grams_file_script() {
  return fmt::format(
      "CREATE VIRTUAL TABLE IF NOT EXISTS grams.clipboard_grams USING fts5(body, content='', columnsize=0, "
      "detail=none, tokenize='{0}');\n"
      "CREATE TABLE IF NOT EXISTS grams.clipboard_grams_state (generation INTEGER NOT NULL, "
      "indexed_through INTEGER NOT NULL, queue_done INTEGER NOT NULL);\n"
      "{1}"
      "CREATE TABLE IF NOT EXISTS grams.clipboard_grams_merge (id INTEGER PRIMARY KEY CHECK (id = 1), "
      "removed INTEGER NOT NULL);\n",
      kTokenizerName, kSignatureTables);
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

// Whether the queue, the epoch and the triggers that fill the queue are there in their current form.
DbResult<bool> queue_current(Database& db) {
  return gives_row(db,
                   "SELECT 1 FROM main.sqlite_master WHERE type = 'trigger' AND name = 'clipboard_grams_insert' "
                   "AND instr(sql, ?1) > 0 "
                   "AND EXISTS (SELECT 1 FROM main.sqlite_master WHERE type = 'trigger' AND name = 'clipboard_grams_delete' "
                   "AND instr(sql, 'clipboard_grams_queue') > 0) "
                   "AND EXISTS (SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'clipboard_grams_epoch')",
                   "sqlite_sequence");
}

// Earlier files kept the index in the history's own file, written under the program's lock.
constexpr std::string_view kDropEarlierIndex =
    "DROP TRIGGER IF EXISTS main.clipboard_grams_insert;\n"
    "DROP TRIGGER IF EXISTS main.clipboard_grams_update;\n"
    "DROP TRIGGER IF EXISTS main.clipboard_grams_delete;\n"
    "DROP TABLE IF EXISTS main.clipboard_grams;\n"
    "DROP TABLE IF EXISTS main.clipboard_grams_fill;\n"
    "DROP TABLE IF EXISTS main.clipboard_grams_dead;\n";

DbResult<bool> earlier_index_present(Database& db) {
  return gives_row(db, "SELECT 1 FROM main.sqlite_master WHERE name IN (?1, 'clipboard_grams_fill', 'clipboard_grams_dead')",
                   "clipboard_grams");
}

DbResult<void> attach_file(Database& db, const std::string& file) {
  auto stmt = db.prepare("ATTACH DATABASE ?1 AS grams");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, file); !bound) return std::unexpected(bound.error());
  if (auto done = stmt->step(); !done) return std::unexpected(done.error());
  return {};
}

// The number a pragma answers.
DbResult<std::int64_t> pragma_value(Database& db, std::string_view pragma) {
  auto stmt = db.prepare(pragma);
  if (!stmt) return std::unexpected(stmt.error());
  auto read = stmt->step();
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::unexpected(format_db_error(fmt::format("{} gave no value", pragma)));
  return sqlite3_column_int64(stmt->handle(), 0);
}

// A connection that only reads (query_only) may still have to make the file's tables: the setting is
// off for that moment.
class WritableForAMoment {
 public:
  explicit WritableForAMoment(Database& db) : db_(db) {
    auto stmt = db_.prepare("PRAGMA query_only");
    query_only_ = stmt && stmt->step().value_or(false) && sqlite3_column_int(stmt->handle(), 0) != 0;
    if (query_only_) (void)db_.execute_batch_raw("PRAGMA query_only = 0");
  }
  ~WritableForAMoment() {
    if (query_only_) (void)db_.execute_batch_raw("PRAGMA query_only = 1");
  }
  WritableForAMoment(const WritableForAMoment&) = delete;
  WritableForAMoment& operator=(const WritableForAMoment&) = delete;

 private:
  Database& db_;
  bool query_only_ = false;
};

// The index's file is never mapped into memory: another program may truncate it at any time (a
// backup tool, a full disk), and a read of a mapped page past the end kills the process.
DbResult<void> prepare_grams_file(Database& db) {
  // The index's pages are read as often as the history's: a search reads the grams and signatures of
  // hundreds of rows, more than SQLite's default cache of an attached file holds.
  if (auto done = usual_grams_cache_size(db); !done) return done;
  WritableForAMoment writable(db);
  // A new file is empty: it gets its tables and the form of its index.
  auto pages = pragma_value(db, "PRAGMA grams.page_count");
  if (!pages) return std::unexpected(pages.error());
  const bool empty = *pages == 0;
  if (auto done = db.execute_batch("PRAGMA grams.mmap_size = 0; PRAGMA grams.journal_mode = WAL; "
                                   "PRAGMA grams.synchronous = NORMAL; PRAGMA grams.journal_size_limit = 16777216;");
      !done)
    return done;
  if (!empty) return db.execute_batch(grams_file_script());
  return db.execute_batch(grams_file_script() + fmt::format("PRAGMA grams.user_version = {};", kGramsForm));
}

// A cheap look at the file before it is trusted: the form of its index, its state, and the index's
// structure and a term's entries (what every search reads first).
DbResult<void> check_grams_file(Database& db) {
  auto form = pragma_value(db, "PRAGMA grams.user_version");
  if (!form) return std::unexpected(form.error());
  if (*form != kGramsForm) return std::unexpected(format_db_error("the index's file is of another form"));
  if (auto read = db.execute("SELECT generation, indexed_through, queue_done FROM grams.clipboard_grams_state"); !read)
    return std::unexpected(read.error());
  if (auto read = db.execute("SELECT rowid FROM grams.clipboard_grams WHERE clipboard_grams MATCH '\"x61\"' LIMIT 1");
      !read)
    return std::unexpected(read.error());
  return {};
}

// Text read per step of the background work.
constexpr std::size_t kStepBytes = 8 * 1024;
// Queue entries or rows read per step, and queue entries pruned at once, at most.
constexpr int kRowsPerStep = 64;

using WorkRow = SearchGramsWork::Row;

// A removed body's grams stay in the index's segments, marked removed, until a merge reaches the
// oldest segment; until then every search reads past them. They are merged away once they reach a
// quarter of the history's rows, and no fewer than these.
constexpr std::int64_t kMinRemovedBeforeMerge = 256;
// Index pages a merge step writes: a few milliseconds (tens when it passes many removed rows).
constexpr int kMergePagesPerStep = 64;

std::string column_text(const Statement& stmt, int col) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), col));
  return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle(), col)));
}

void use_budget(std::size_t& budget, const WorkRow& row) {
  const std::size_t size = row.content.size() + row.preview.size() + 1;
  budget = size >= budget ? 0 : budget - size;
}

// The index's state and what the history's file says of it.
struct Reach {
  std::optional<SearchGramsState> state;  // none when the index's file has none yet
  std::int64_t generation = 0;            // the history's
  std::int64_t top_id = 0;                // the highest id the history has given
  std::int64_t queue_top = 0;             // the highest queue entry it has made
  std::optional<std::int64_t> queue_first;  // the oldest queue entry left
  bool same_generation() const { return state && state->generation == generation; }
  // Whether the index can be trusted no further than its generation: it reaches past the history's
  // file (an older copy of the file, or commits a power cut took), or lacks changes whose queue
  // entries were pruned since it was written (an older copy of the index). Entries are pruned from
  // the oldest on and never given again, so the queue is one run of entries up to queue_top.
  bool stale() const {
    if (!same_generation()) return true;
    if (state->indexed_through > top_id || state->queue_done > queue_top) return true;
    return state->queue_done < queue_top && (!queue_first || *queue_first > state->queue_done + 1);
  }
};

DbResult<Reach> read_reach(Database& db) {
  auto stmt = db.prepare_cached(
      "SELECT s.generation, s.indexed_through, s.queue_done, e.generation, " + std::string(kTopId) +
      ", COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'clipboard_grams_queue'), 0), "
      "(SELECT min(seq) FROM main.clipboard_grams_queue) "
      "FROM main.clipboard_grams_epoch e LEFT JOIN grams.clipboard_grams_state s");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) {
    stmt->reset();
    return std::unexpected(format_db_error("the search index's epoch is missing"));
  }
  auto* h = stmt->handle();
  Reach reach;
  if (sqlite3_column_type(h, 0) != SQLITE_NULL) {
    reach.state = SearchGramsState{sqlite3_column_int64(h, 0), sqlite3_column_int64(h, 1), sqlite3_column_int64(h, 2)};
  }
  reach.generation = sqlite3_column_int64(h, 3);
  reach.top_id = sqlite3_column_int64(h, 4);
  reach.queue_top = sqlite3_column_int64(h, 5);
  if (sqlite3_column_type(h, 6) != SQLITE_NULL) reach.queue_first = sqlite3_column_int64(h, 6);
  stmt->reset();
  return reach;
}

// A stale index is made again from the start.
DbResult<void> read_state(Database& db, SearchGramsWork& work) {
  auto reach = read_reach(db);
  if (!reach) return std::unexpected(reach.error());
  work.read_state = reach->state;
  work.reset = reach->stale();
  work.new_state = work.reset ? SearchGramsState{reach->generation, 0, reach->queue_top} : *reach->state;
  return {};
}

// A history row's texts as the index reads them, the same as the queue's triggers copy them: grams
// removed later must be exactly those added.
constexpr std::string_view kRowTexts =
    "content_type, CASE WHEN content_type = 'image' THEN '' ELSE content END, COALESCE(preview, '')";

// The body an id has right after queue entry `after`: the earlier body its next entry holds, else
// the row as it is. None when the row was absent then.
DbResult<std::optional<WorkRow>> body_after(Database& db, std::int64_t id, std::int64_t after) {
  auto next = db.prepare_cached(
      "SELECT content_type, content, preview FROM clipboard_grams_queue WHERE id = ?1 AND seq > ?2 ORDER BY seq LIMIT 1");
  if (!next) return std::unexpected(next.error());
  if (auto bound = next->bind_all(id, after); !bound) return std::unexpected(bound.error());
  auto queued = next->step();
  if (!queued) return std::unexpected(queued.error());
  std::optional<WorkRow> out;
  if (*queued) {
    if (sqlite3_column_type(next->handle(), 0) != SQLITE_NULL)
      out = WorkRow{id, column_text(*next, 0), column_text(*next, 1), column_text(*next, 2), {}, {}};
    next->reset();
    return out;
  }
  next->reset();
  auto row = db.prepare_cached(fmt::format("SELECT {} FROM clipboard_history WHERE id = ?1", kRowTexts));
  if (!row) return std::unexpected(row.error());
  if (auto bound = row->bind(1, id); !bound) return std::unexpected(bound.error());
  auto found = row->step();
  if (!found) return std::unexpected(found.error());
  if (*found) out = WorkRow{id, column_text(*row, 0), column_text(*row, 1), column_text(*row, 2), {}, {}};
  row->reset();
  return out;
}

// The next queue entries: for an indexed id, the grams of the body it had before its first entry
// go, and those of the body it has after its last one come.
DbResult<bool> read_queue(Database& db, SearchGramsWork& work, std::size_t& budget) {
  const std::int64_t through = work.new_state.indexed_through;
  std::vector<std::int64_t> touched;
  {
    auto stmt = db.prepare_cached(
        "SELECT seq, id, content_type, content, preview FROM clipboard_grams_queue WHERE seq > ?1 ORDER BY seq LIMIT ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(work.new_state.queue_done, kRowsPerStep); !bound)
      return std::unexpected(bound.error());
    while (budget > 0) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      work.new_state.queue_done = sqlite3_column_int64(stmt->handle(), 0);
      const std::int64_t id = sqlite3_column_int64(stmt->handle(), 1);
      if (id > through || std::find(touched.begin(), touched.end(), id) != touched.end()) continue;
      touched.push_back(id);
      if (sqlite3_column_type(stmt->handle(), 2) == SQLITE_NULL) continue;  // no body before it
      WorkRow removed{id, column_text(*stmt, 2), column_text(*stmt, 3), column_text(*stmt, 4), {}, {}};
      use_budget(budget, removed);
      work.removals.push_back(std::move(removed));
    }
    stmt->reset();
  }
  for (std::int64_t id : touched) {
    auto body = body_after(db, id, work.new_state.queue_done);
    if (!body) return std::unexpected(body.error());
    if (!*body) continue;
    use_budget(budget, **body);
    work.additions.push_back(std::move(**body));
  }
  auto rest = db.prepare_cached("SELECT 1 FROM clipboard_grams_queue WHERE seq > ?1 LIMIT 1");
  if (!rest) return std::unexpected(rest.error());
  if (auto bound = rest->bind(1, work.new_state.queue_done); !bound) return std::unexpected(bound.error());
  auto left = rest->step();
  rest->reset();
  return left;
}

// The next rows above the indexed ones, by id.
DbResult<void> read_pending(Database& db, SearchGramsWork& work, std::size_t& budget) {
  auto stmt =
      db.prepare_cached(fmt::format("SELECT id, {} FROM clipboard_history WHERE id > ?1 ORDER BY id LIMIT ?2", kRowTexts));
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(work.new_state.indexed_through, kRowsPerStep); !bound)
    return std::unexpected(bound.error());
  while (budget > 0) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    WorkRow row{sqlite3_column_int64(stmt->handle(), 0), column_text(*stmt, 1), column_text(*stmt, 2),
                column_text(*stmt, 3), {}, {}};
    work.new_state.indexed_through = row.id;
    use_budget(budget, row);
    work.additions.push_back(std::move(row));
  }
  stmt->reset();
  return {};
}

DbResult<void> write_grams(Database& db, const WorkRow& row, bool remove) {
  HandOver grams(row);
  auto done = remove ? db.execute("INSERT INTO grams.clipboard_grams(clipboard_grams, rowid, body) VALUES ('delete', ?1, ?2)",
                                  row.id, row.body)
                     : db.execute("INSERT INTO grams.clipboard_grams(rowid, body) VALUES (?1, ?2)", row.id, row.body);
  if (!done) return std::unexpected(done.error());
  // A row's signature goes with its grams: an added body without one leaves the row without.
  return store_letter_signature(db, row.id, remove ? std::nullopt : row.signature);
}

DbResult<std::optional<SearchGramsState>> current_state(Database& db) {
  auto stmt = db.prepare_cached("SELECT generation, indexed_through, queue_done FROM grams.clipboard_grams_state");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  std::optional<SearchGramsState> out;
  if (*row)
    out = SearchGramsState{sqlite3_column_int64(stmt->handle(), 0), sqlite3_column_int64(stmt->handle(), 1),
                           sqlite3_column_int64(stmt->handle(), 2)};
  stmt->reset();
  return out;
}

}  // namespace

namespace {

std::string grams_body(std::string_view content_type, std::string_view content, std::string_view preview,
                       const SearchKeys& keys) {
  std::string_view text = content_type == "image" ? std::string_view{} : content;
  std::string body = ascii_lower(text);
  std::string lower_preview = ascii_lower(preview);
  // A text's preview is its beginning: its grams are there already.
  if (!body.starts_with(lower_preview)) body += "\n" + lower_preview;
  std::string search_text = search_text_of(content_type, content, preview);
  // Without Han characters or non-ASCII capitals the keys are the lower-cased text again.
  if (keys.pinyin != ascii_lower(search_text)) body += "\n" + search_key::gram_text(keys.pinyin);
  if (keys.initials != keys.pinyin) body += "\n" + search_key::gram_text(keys.initials);
  return body;
}

}  // namespace

std::string search_grams_body(std::string_view content_type, std::string_view content, std::string_view preview) {
  return grams_body(content_type, content, preview, compute_search_keys(search_text_of(content_type, content, preview)));
}

std::string search_grams_match(const std::vector<std::string>& all_terms) {
  // A long search (a pasted paragraph) asks the index for its longest terms only: they already
  // leave few rows, and the exact test decides the rest.
  std::vector<std::string> terms;
  for (const std::string& term : all_terms) {
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(term);
  }
  if (terms.size() > kMaxMatchedTerms) {
    std::stable_sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    terms.resize(kMaxMatchedTerms);
  }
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

std::string search_terms_argument(const std::vector<std::string>& terms) {
  std::string out;
  for (const std::string& term : terms) out += replace_u_umlaut_with_v(term) + "\t" + term + "\n";
  return out;
}

DbResult<void> register_search_grams(Database& db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  if (sqlite3_create_function_v2(db.handle(), "search_grams_body", 3, kFlags, nullptr, sql_search_grams_body, nullptr,
                                 nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(format_db_error(db.last_error()));
  if (sqlite3_create_function_v2(db.handle(), "search_terms_match", 5, kFlags, nullptr, sql_search_terms_match,
                                 nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(format_db_error(db.last_error()));
  if (auto done = register_search_candidates(db); !done) return done;
  fts5_api* api = fts5_api_of(db);
  if (!api) return std::unexpected(format_db_error("FTS5 is not available"));
  static fts5_tokenizer tokenizer{grams_create, grams_delete, grams_tokenize};
  for (const char* name : {kTokenizerName, kOldTokenizerName}) {
    if (api->xCreateTokenizer(api, name, nullptr, &tokenizer, nullptr) != SQLITE_OK)
      return std::unexpected(format_db_error(db.last_error()));
  }
  return {};
}

std::string search_grams_file(const std::string& history_file) {
  return history_file.empty() ? std::string() : history_file + "-grams";
}

bool search_grams_attached(Database& db) { return db.is_open() && sqlite3_db_filename(db.handle(), "grams") != nullptr; }

DbResult<void> attach_search_grams(Database& db) {
  if (search_grams_attached(db)) return {};
  const char* main_file = sqlite3_db_filename(db.handle(), "main");
  auto attached = attach_file(db, search_grams_file(main_file ? main_file : ""));
  if (attached) attached = prepare_grams_file(db);
  if (!attached) (void)detach_search_grams(db);
  return attached;
}

DbResult<void> detach_search_grams(Database& db) {
  if (!search_grams_attached(db)) return {};
  return db.execute_batch("DETACH DATABASE grams");
}

bool renew_search_grams_file(const std::string& history_file) {
  const std::string file = search_grams_file(history_file);
  if (file.empty()) return false;
  bool removed = true;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::remove(path_from_utf8(file + suffix), ec);
    removed = removed && !ec;
  }
  // Connections opened without the right to create files attach it then as an empty database.
  std::ofstream made(path_from_utf8(file), std::ios::binary);
  return removed && made.good();
}

DbResult<void> ensure_search_grams(Database& db) {
  // The index's file holds derived data only: one that cannot be used is made anew, and without one
  // the program runs on, its searches testing every row, until the upkeep makes it.
  const char* main_file = sqlite3_db_filename(db.handle(), "main");
  const std::string history_file = main_file ? main_file : "";
  auto usable = attach_search_grams(db);
  if (usable) usable = check_grams_file(db);
  if (!usable && !history_file.empty()) {
    write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索索引文件未通过检查，已重建: {}", usable.error()));
    (void)detach_search_grams(db);
    renew_search_grams_file(history_file);
    usable = attach_search_grams(db);
  }
  if (!usable) {
    write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索索引文件不可用，搜索将逐条进行: {}", usable.error()));
    (void)detach_search_grams(db);
  }
  auto earlier = earlier_index_present(db);
  if (!earlier) return std::unexpected(earlier.error());
  auto current = queue_current(db);
  if (!current) return std::unexpected(current.error());
  if (*earlier || !*current) {
    auto tx = begin_transaction(db);
    if (!tx) return std::unexpected(format_db_error(tx.error()));
    if (auto done = db.execute_batch(std::string(kDropEarlierIndex) + std::string(kQueueTables)); !done) return done;
    if (auto done = db.execute_batch(queue_triggers_script()); !done) return done;
    if (auto committed = tx->commit(); !committed) return std::unexpected(format_db_error(committed.error()));
  }
  if (!search_grams_attached(db)) return {};
  // A stale index is not trusted from the first search on: a new generation in the history's file
  // makes every search test every row until the upkeep has made the index again.
  auto reach = read_reach(db);
  if (!reach || (reach->same_generation() && reach->stale())) {
    if (auto done = db.execute_batch("UPDATE clipboard_grams_epoch SET generation = abs(random());"); !done) return done;
  }
  return {};
}

DbResult<SearchGramsWork> read_search_grams_work(Database& db) {
  SearchGramsWork work;
  // One snapshot of both files for all that is read.
  auto tx = begin_transaction(db);
  if (!tx) return std::unexpected(format_db_error(tx.error()));
  if (auto read = read_state(db, work); !read) return std::unexpected(read.error());
  std::size_t budget = kStepBytes;
  auto more_queued = read_queue(db, work, budget);
  if (!more_queued) return std::unexpected(more_queued.error());
  // Rows above the indexed ones are read once the queue is taken in: their bodies are the rows' own.
  if (!*more_queued && budget > 0) {
    if (auto read = read_pending(db, work, budget); !read) return std::unexpected(read.error());
  }
  finish_transaction(*tx);
  return work;
}

void compute_search_grams_bodies(SearchGramsWork& work) {
  for (auto* rows : {&work.removals, &work.additions}) {
    for (WorkRow& row : *rows) {
      const SearchKeys keys = compute_search_keys(search_text_of(row.content_type, row.content, row.preview));
      row.body = grams_body(row.content_type, row.content, row.preview, keys);
      if (rows == &work.additions) row.signature = letter_signature(keys);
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
  auto state = current_state(db);
  if (!state) return std::unexpected(state.error());
  // Written meanwhile by another: the work is read again.
  if (*state != work.read_state) return {};
  if (work.reset) {
    if (auto done = db.execute_batch("INSERT INTO grams.clipboard_grams(clipboard_grams) VALUES ('delete-all');\n"
                                     "DELETE FROM grams.clipboard_grams_signature;\n"
                                     "DELETE FROM grams.clipboard_grams_signature_bits;");
        !done)
      return done;
  }
  for (const WorkRow& row : work.removals) {
    if (auto done = write_grams(db, row, true); !done) return done;
  }
  if (work.reset) {
    // An index made anew step by step is left in a dozen segments or more, and every gram a search
    // asks for is looked up in each: as if every row had been taken out, it is merged once made.
    if (auto done = db.execute_batch("DELETE FROM grams.clipboard_grams_merge;\n"
                                     "INSERT INTO grams.clipboard_grams_merge "
                                     "SELECT 1, count(*) FROM main.clipboard_history;");
        !done)
      return done;
  }
  if (!work.removals.empty()) {
    auto counted = db.execute(
        "INSERT INTO grams.clipboard_grams_merge VALUES (1, ?1) ON CONFLICT(id) DO UPDATE SET removed = removed + "
        "excluded.removed",
        static_cast<std::int64_t>(work.removals.size()));
    if (!counted) return std::unexpected(counted.error());
  }
  for (const WorkRow& row : work.additions) {
    if (auto done = write_grams(db, row, false); !done) return done;
  }
  const SearchGramsState& s = work.new_state;
  auto stored = *state ? db.execute("UPDATE grams.clipboard_grams_state SET generation = ?1, indexed_through = ?2, "
                                   "queue_done = ?3",
                                   s.generation, s.indexed_through, s.queue_done)
                      : db.execute("INSERT INTO grams.clipboard_grams_state VALUES (?1, ?2, ?3)", s.generation,
                                   s.indexed_through, s.queue_done);
  if (!stored) return std::unexpected(stored.error());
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

DbResult<bool> search_grams_merge_due(Database& db) {
  auto stmt = db.prepare_cached(
      "SELECT COALESCE((SELECT removed FROM grams.clipboard_grams_merge), 0) >= "
      "max(?1, (SELECT count(*) FROM main.clipboard_history) / 4)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, kMinRemovedBeforeMerge); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  const bool due = *row && sqlite3_column_int(stmt->handle(), 0) != 0;
  stmt->reset();
  return due;
}

DbResult<bool> search_grams_merge_step(Database& db) {
  // FTS5 tells a merge that did nothing by fewer than two changes.
  const std::int64_t before = sqlite3_total_changes64(db.handle());
  auto merged = db.execute("INSERT INTO grams.clipboard_grams(clipboard_grams, rank) VALUES ('merge', ?1)",
                           -kMergePagesPerStep);
  if (!merged) return std::unexpected(merged.error());
  if (sqlite3_total_changes64(db.handle()) - before >= 2) return true;
  // One segment: the oldest, from which a merge leaves out every removed row.
  if (auto done = db.execute_batch("DELETE FROM grams.clipboard_grams_merge;"); !done) return std::unexpected(done.error());
  return false;
}

namespace {

// The bytes a cache_size pragma's value stands for (a negative size is in KiB).
std::int64_t cache_bytes(std::int64_t cache_size, std::int64_t page_size) {
  return cache_size < 0 ? -cache_size * 1024 : cache_size * page_size;
}

}  // namespace

DbResult<void> usual_grams_cache_size(Database& db) {
  auto cache_size = pragma_value(db, "PRAGMA main.cache_size");
  if (!cache_size) return std::unexpected(cache_size.error());
  return db.execute_batch(fmt::format("PRAGMA grams.cache_size = {};", *cache_size));
}

DbResult<void> hold_caches_at_pages(Database& db, std::int64_t history_pages, std::int64_t grams_pages) {
  std::string restore, hold;
  using Part = std::pair<std::string_view, std::int64_t>;
  for (auto [schema, pages] : {Part{"main", history_pages}, Part{"grams", grams_pages}}) {
    auto size = pragma_value(db, fmt::format("PRAGMA {}.cache_size", schema));
    if (!size) return std::unexpected(size.error());
    auto page = pragma_value(db, fmt::format("PRAGMA {}.page_size", schema));
    if (!page) return std::unexpected(page.error());
    restore += fmt::format("PRAGMA {}.cache_size = {};", schema, *size);
    hold += fmt::format("PRAGMA {}.cache_size = {};", schema,
                        std::max<std::int64_t>(1, std::min(pages, cache_bytes(*size, *page) / *page)));
  }
  if (auto done = db.execute_batch(hold); !done) return done;
  db.note_cache_sizes_to_restore(std::move(restore));
  return {};
}

DbResult<SearchWarmShares> widen_grams_cache_to_file(Database& db, std::int64_t rows_most) {
  auto pages = pragma_value(db, "PRAGMA grams.page_count");
  if (!pages) return std::unexpected(pages.error());
  auto page = pragma_value(db, "PRAGMA grams.page_size");
  if (!page) return std::unexpected(page.error());
  auto usual = pragma_value(db, "PRAGMA grams.cache_size");
  if (!usual) return std::unexpected(usual.error());
  // As many pages as the index's file has: a quarter at most of that goes to the rows, which the
  // index's part of the cache then leaves out, so that both together hold no more than the file alone.
  const std::int64_t hold = std::min(kWarmGramsCacheMostBytes / *page, *pages + 64) * *page;
  SearchWarmShares shares;
  shares.rows = std::min(rows_most, hold / 4);
  const std::int64_t grams_cache = hold - shares.rows;
  shares.grams = grams_cache / 8 * 7;
  shares.grams_cache = grams_cache;
  if (grams_cache > cache_bytes(*usual, *page)) {
    if (auto done = db.execute_batch(fmt::format("PRAGMA grams.cache_size = {};", grams_cache / *page)); !done)
      return std::unexpected(done.error());
  }
  return shares;
}

namespace {

// The signed rows whose slices one warm-up read takes, slice by slice: their records lie together.
constexpr std::size_t kWarmSignedRows = 256;

// Reads the next slice of the next newest signed rows; false once every row's slices were read.
DbResult<bool> warm_signatures_read(Database& db, SearchGramsWarmth& warmth) {
  if (!warmth.signed_listed) {
    auto ids = db.prepare_cached("SELECT id FROM grams.clipboard_grams_signature ORDER BY id DESC");
    if (!ids) return std::unexpected(ids.error());
    while (true) {
      auto more = ids->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      warmth.signed_ids.push_back(sqlite3_column_int64(ids->handle(), 0));
    }
    warmth.signed_listed = true;
  }
  if (warmth.window >= warmth.signed_ids.size()) return false;
  const std::int64_t highest = warmth.signed_ids[warmth.window];
  const std::int64_t lowest = warmth.signed_ids[std::min(warmth.window + kWarmSignedRows, warmth.signed_ids.size()) - 1];
  auto stmt = db.prepare_cached("SELECT bits FROM grams.clipboard_grams_signature_bits WHERE key BETWEEN ?1 AND ?2");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(signature_slice_key(warmth.slice, lowest), signature_slice_key(warmth.slice, highest));
      !bound)
    return std::unexpected(bound.error());
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    warmth.bytes += sqlite3_column_bytes(stmt->handle(), 0);
  }
  if (++warmth.slice == kSignatureSlices) {
    warmth.slice = 0;
    warmth.window += kWarmSignedRows;
  }
  return warmth.window < warmth.signed_ids.size();
}

}  // namespace

DbResult<bool> warm_search_grams_step(Database& db, SearchGramsWarmth& warmth) {
  auto cache = pragma_value(db, "PRAGMA grams.cache_size");
  if (!cache) return std::unexpected(cache.error());
  auto page = pragma_value(db, "PRAGMA grams.page_size");
  if (!page) return std::unexpected(page.error());
  // Bytes the cache holds, less an eighth for the pages of the tables' structure.
  const std::int64_t holds = std::min(cache_bytes(*cache, *page) / 8 * 7, warmth.most);
  constexpr std::int64_t kStepBytes = 256 * 1024;
  const std::int64_t step_ends = warmth.bytes + kStepBytes;
  if (warmth.table == 0) {
    // Each row's value is a result column: reading it reads its overflow pages too.
    auto stmt = db.prepare_cached("SELECT id, block FROM grams.clipboard_grams_data WHERE id > ?1 ORDER BY id");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(1, warmth.after); !bound) return std::unexpected(bound.error());
    while (warmth.bytes < holds) {
      if (warmth.bytes >= step_ends) return true;
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        // A step ends with its table: the caller may read something else in between.
        warmth.table = 1;
        return true;
      }
      warmth.after = sqlite3_column_int64(stmt->handle(), 0);
      warmth.bytes += sqlite3_column_bytes(stmt->handle(), 1);
    }
    return false;
  }
  // The signatures' slices of the newest rows first, every slice of them: a search asks the newest
  // rows' signatures first, and a term's runs fall in any slice.
  while (warmth.table == 1 && warmth.bytes < holds) {
    if (warmth.bytes >= step_ends) return true;
    auto more = warm_signatures_read(db, warmth);
    if (!more) return std::unexpected(more.error());
    if (!*more) warmth.table = 2;
  }
  return false;
}

DbResult<bool> prune_search_grams_queue(Database& db) {
  auto pruned = db.execute(
      "DELETE FROM clipboard_grams_queue WHERE seq IN (SELECT q.seq FROM clipboard_grams_queue q, "
      "grams.clipboard_grams_state s, clipboard_grams_epoch e WHERE s.generation = e.generation AND q.seq <= s.queue_done "
      "ORDER BY q.seq LIMIT ?1)",
      kRowsPerStep);
  if (!pruned) return std::unexpected(pruned.error());
  return *pruned == kRowsPerStep;
}

DbResult<void> restart_search_grams(Database& db, std::string_view removal) {
  if (auto done = db.execute_batch("UPDATE clipboard_grams_epoch SET generation = abs(random()), queueing = 0;"); !done)
    return done;
  if (auto done = db.execute_batch(removal); !done) return done;
  return db.execute_batch("UPDATE clipboard_grams_epoch SET queueing = 1;\nDELETE FROM clipboard_grams_queue;");
}

DbResult<void> search_grams_after_recovery(Database& db, std::int64_t& queue_given) {
  if (!search_grams_attached(db)) return {};
  auto reach = read_reach(db);
  if (!reach) return std::unexpected(reach.error());
  if (!reach->same_generation()) return {};
  const SearchGramsState& state = *reach->state;
  if (state.indexed_through > reach->top_id || state.queue_done > reach->queue_top)
    return db.execute_batch("UPDATE clipboard_grams_epoch SET generation = abs(random());");
  // The index took in no entry above the file's highest: none need be kept from being given again.
  queue_given = std::min(queue_given, reach->queue_top);
  return {};
}

}  // namespace vexlo
