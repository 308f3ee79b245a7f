#pragma once
// The gram index of the history (FTS5 table clipboard_grams): for every row, the distinct 1-, 2- and
// 3-byte grams starting at a character of the texts a search term is matched against (the
// ASCII-lower-cased content and preview, the pinyin and initials keys). A term can only match a row that holds every gram of the
// term, so the index names the few rows worth checking; the exact test stays in the history query.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"

namespace vexlo {

// The text the index keeps for a row. Rows already indexed are removed by recomputing it from the
// row, so it must stay the same for the same row: a different text needs a new table name.
std::string search_grams_body(std::string_view content_type, std::string_view content, std::string_view preview);

// An FTS5 MATCH expression that every row matching all the terms satisfies: per term T (lower-cased)
// its grams, or those of V (T with "ü" written "v") when it differs. Empty when no term has grams.
std::string search_grams_match(const std::vector<std::string>& terms);

// Registers the tokenizer and the SQL functions search_grams_body(content_type, content, preview)
// and search_term_matches(pinyin, initials, content, preview, V, T), a search term's exact test.
DbResult<void> register_search_grams(Database& db);

// Creates clipboard_grams, its pending range (clipboard_grams_fill), its queue of removals
// (clipboard_grams_dead) and the triggers that use them. Rows a file held before it had the index
// are left in the pending range; a search checks pending rows without the index.
DbResult<void> ensure_search_grams(Database& db);

// One bounded step of merging the index's segments, as SQLite's own automatic merging would, which
// is off (every capture would otherwise pay for it now and then): true when it merged anything.
DbResult<bool> merge_search_grams_step(Database& db);

// The index work that writes of history rows leave to the background, so that a capture never
// tokenizes: the grams of removed rows (queued by the delete trigger) and of the pending rows. In
// three parts, so that the database lock is held to read and to write but not while bodies are made.
struct SearchGramsWork {
  struct Row {
    std::int64_t seq = 0;  // place in the queue of removals
    std::int64_t id = 0;
    std::string content_type, content, preview;  // an image's content is left out
    std::string body;                            // made by compute_search_grams_bodies
    std::vector<std::uint32_t> grams;            // its distinct grams, each offset << 2 | length
  };
  std::vector<Row> removals;
  std::vector<Row> additions;              // the first pending rows, by id
  std::optional<std::int64_t> range_from;  // the start of the pending range when it was read, if any
  bool empty() const { return removals.empty() && !range_from; }
};

// Reads the next removals, then the next pending rows, about 8 KB of text in all (one row at
// least). On the program's connection the caller holds the database lock; a connection of the
// caller's own needs none, as the write checks again what was read.
DbResult<SearchGramsWork> read_search_grams_work(Database& db);
// Makes the bodies and finds their grams; needs no lock.
void compute_search_grams_bodies(SearchGramsWork& work);
// In one transaction, under the lock: the removals still queued, then the pending rows still as they
// were read, in order; the range moves past them. A row changed meanwhile stays pending, with the
// rows after it, to be read again.
DbResult<void> write_search_grams_work(Database& db, const SearchGramsWork& work);
// The three at once, for a caller that owns the connection: false when nothing was left to do.
DbResult<bool> search_grams_step(Database& db);

// Empties the index and its queue and makes every row pending. For a clear, inside its transaction
// and before its DELETE: the removed rows are then not queued one by one, and when the clear leaves
// nothing and ids start again at 1, no grams of an earlier row are left under a reused id.
DbResult<void> restart_search_grams(Database& db);

}  // namespace vexlo
