#pragma once
// The gram index of the history (FTS5 table clipboard_grams): for every row, the distinct 1-, 2- and
// 3-byte grams starting at a character of the texts a search term is matched against (the
// ASCII-lower-cased content and preview, the pinyin and initials keys). A term can only match a row that holds every gram of the
// term, so the index names the few rows worth checking; the exact test stays in the history query.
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

// Creates clipboard_grams, its fill range and its triggers. The rows a file held before it had the
// index are left in the fill range for fill_search_grams_batch; a search checks them without the index.
DbResult<void> ensure_search_grams(Database& db);

// One bounded step of merging the index's segments, as SQLite's own automatic merging would, which
// is off (every capture would otherwise pay for it now and then): true when it merged anything.
DbResult<bool> merge_search_grams_step(Database& db);

// Indexes the next rows of the fill range, up to 50 in one transaction (the database stays free for
// captures between them); false once none were left.
// Cut off, the fill resumes where it stopped.
DbResult<bool> fill_search_grams_batch(Database& db);

}  // namespace vexlo
