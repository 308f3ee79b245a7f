#pragma once
// The gram index of the history (FTS5 table clipboard_grams): for every row, the distinct 1-, 2- and
// 3-byte grams and pairs of three-byte characters (a Chinese word), starting at a character of the
// texts a search term is matched against (the ASCII-lower-cased content and preview, the pinyin and
// initials keys). A term can only match a row that holds every gram of the term, so the index names
// the few rows worth checking; the exact test stays in the history query.
#include <cstdint>
#include <limits>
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
// its grams, or those of V (T with "ü" written "v") when it differs; of many terms, the longest 16
// only. Empty when no term has grams.
std::string search_grams_match(const std::vector<std::string>& terms);

// The terms as search_terms_match takes them: per term V, a tab, T and a line feed (a term, split
// at white space, holds neither).
std::string search_terms_argument(const std::vector<std::string>& terms);

// Registers the tokenizer and the SQL functions search_grams_body(content_type, content, preview)
// and search_terms_match(pinyin, initials, content, preview, terms), the exact test of all terms.
DbResult<void> register_search_grams(Database& db);

// The index lives in a file of its own beside the history's ("<file>-grams"), attached as "grams":
// the "database-upkeep" thread writes it on a connection of its own, so a capture never waits for
// an index write. The history's file keeps only what its own writes must record: a queue of body
// changes (clipboard_grams_queue, filled by triggers) and the index's generation (clipboard_grams_epoch).
std::string search_grams_file(const std::string& history_file);
// Attaches the index's file to a connection of the history's file (making its tables when they are
// missing); on failure the connection is left without it. The file is never mapped into memory.
DbResult<void> attach_search_grams(Database& db);
bool search_grams_attached(Database& db);
DbResult<void> detach_search_grams(Database& db);
// Replaces the index's file (with its log and shared-memory files) by an empty one, once every
// connection has let go of it: false when one of them stays.
bool renew_search_grams_file(const std::string& history_file);
// At start, before any search: attaches the index's file after a cheap check (a file that fails it
// is made anew; without a usable one the program runs on, its searches testing every row), drops an
// index kept in the history's file by an earlier version, and makes the queue, the epoch and their
// triggers where they are missing. An index that reaches past the history's file (an older copy, or
// commits a power cut took), or lacks queue entries pruned since it was written (an older copy of
// the index), gets a new generation in the history's file: no search trusts it, and the background
// work makes it again from the start.
DbResult<void> ensure_search_grams(Database& db);

// How far the index reaches: the grams of every id up to indexed_through are those of the body the
// row had once the queue was taken in up to queue_done.
struct SearchGramsState {
  std::int64_t generation = 0;
  std::int64_t indexed_through = 0;
  std::int64_t queue_done = 0;
  bool operator==(const SearchGramsState&) const = default;
};

// A step of index work: the next queue entries (earlier bodies out, present ones in), else the next
// rows above the indexed ones. Read in one snapshot of both files, written in one transaction of the
// index's file alone.
struct SearchGramsWork {
  struct Row {
    std::int64_t id = 0;
    std::string content_type, content, preview;  // an image's content is left out
    std::string body;                            // made by compute_search_grams_bodies
    std::vector<std::uint32_t> grams;            // its distinct grams, each offset << 3 | length
    std::optional<std::string> signature;        // an addition's letter signature, if it has one
  };
  std::optional<SearchGramsState> read_state;  // none when the index's file had no state yet
  SearchGramsState new_state;
  bool reset = false;  // the index is emptied first
  std::vector<Row> removals;
  std::vector<Row> additions;
  bool empty() const { return !reset && read_state == new_state && removals.empty() && additions.empty(); }
};

// Reads about 8 KB of text (one row at least). Needs no lock on a connection of the caller's own.
DbResult<SearchGramsWork> read_search_grams_work(Database& db);
// Makes the bodies and finds their grams; needs no lock.
void compute_search_grams_bodies(SearchGramsWork& work);
// Writes the work unless the index's state changed since it was read (then it is read again).
// Writes the index's file only: the history's file stays free for captures meanwhile.
DbResult<void> write_search_grams_work(Database& db, const SearchGramsWork& work);
// The three at once: false when nothing was left to do.
DbResult<bool> search_grams_step(Database& db);

// Rows taken out of the index leave their grams in it, marked removed, until its segments are
// merged: with as many removed rows as live ones, a full-pinyin search does two fifths more work.
// Due once removals since the last full merge reach a quarter of the history's rows, and once an
// index made anew (counted as every row taken out) has taken in the history, in a dozen segments or
// more, each of which a search looks every gram up in.
DbResult<bool> search_grams_merge_due(Database& db);
// One step of merging all the index's segments into one (an FTS5 'merge' of a few dozen pages):
// true while more is left. Index writes between steps start the merge over.
DbResult<bool> search_grams_merge_step(Database& db);

// The start's warm-up makes the search connection's cache of the index's file hold all of it, up to
// this much, so that the first searches find every page of it in memory; the cache goes back to the
// connection's usual size when it is given back after searches (usual_grams_cache_size).
constexpr std::int64_t kWarmGramsCacheMostBytes = 96LL << 20;
// What the warm-up reads, in bytes: of the index's file, and of the newest rows of the history.
struct SearchWarmShares {
  std::int64_t grams = 0;
  std::int64_t rows = 0;
  std::int64_t grams_cache = 0;  // the index's part of the cache while warm: with the rows', the cap
};
// Widens the index's part of the cache for the warm-up. What it may hold (the file, up to the most
// above) is shared: up to `rows_most` bytes (a quarter at most) for the newest rows, which go in the
// history's part of the cache, the rest for the index's file.
DbResult<SearchWarmShares> widen_grams_cache_to_file(Database& db, std::int64_t rows_most);
// The index's file cached as much as the history's file, as every connection attaches it.
DbResult<void> usual_grams_cache_size(Database& db);
// Holds each file's part of the cache at the pages given (never above its size now), noting on the
// connection the pragmas that set both back: once full, a page read takes the slot of the least
// recently used one instead of fresh memory.
DbResult<void> hold_caches_at_pages(Database& db, std::int64_t history_pages, std::int64_t grams_pages);

// How far warm_search_grams_step has read the index's file.
struct SearchGramsWarmth {
  int table = 0;  // the grams, then the signatures' slices
  std::int64_t after = std::numeric_limits<std::int64_t>::min();  // the grams' last record read
  // The rows with a signature, newest first; the first of those whose slices are still to be read,
  // and the slice read next.
  std::vector<std::int64_t> signed_ids;
  bool signed_listed = false;
  std::size_t window = 0, slice = 0;
  std::int64_t bytes = 0;  // read so far
  std::int64_t most = std::numeric_limits<std::int64_t>::max();  // and no more than this
};
// Reads the next rows of the index's file (about half a megabyte) into the connection's page cache:
// the grams first, which every search reads, then the signatures' slices (all slices of the newest
// rows first, as searches ask them), until the cache is nearly
// full (what is read past it would only push out what was read first) or `most` bytes were read. A
// step ends with its table. False once done. For the
// search connection at start: the first search then reads from memory what it would read from the
// file page by page.
DbResult<bool> warm_search_grams_step(Database& db, SearchGramsWarmth& warmth);

// Deletes up to 64 queue entries the index has taken in: true when more may be left. A write of the
// history's file: on the program's connection, under its lock.
DbResult<bool> prune_search_grams_queue(Database& db);
// After recovery dropped the last commits of the history's file (a cut log), before the ids they gave
// are raised again: an index that took in more than the file now holds is given a new generation, so
// that it is made anew (once raised, the ids would hide that), and `queue_given`, the highest queue
// entry given, is lowered to the last one the index took in: an entry above it named a change the
// dropped commits took with them, and a raise past it would read as entries pruned before the index
// took them in (the whole index would be made anew for nothing).
DbResult<void> search_grams_after_recovery(Database& db, std::int64_t& queue_given);

// For a removal of many rows at once (a clear): runs it without queueing the rows, gives the index
// a new generation (so it is made again in the background) and empties the queue. Inside the
// caller's transaction.
DbResult<void> restart_search_grams(Database& db, std::string_view removal);

}  // namespace vexlo
