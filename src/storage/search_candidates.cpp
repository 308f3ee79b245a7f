/*
 * Decides row by row whether an id may be in a search's results, trying the sorted lists before
 * any signature is read, and offers that test to SQL.
 */
#include "storage/search_candidates.hpp"

#include <algorithm>

namespace vexlo {

bool SearchCandidates::holds(std::int64_t id) {
  if (id > indexed_through || std::binary_search(listed.begin(), listed.end(), id)) return true;
  if (!std::binary_search(unasked.begin(), unasked.end(), id)) return false;
  // Without a connection no signature can rule the row out, so it stays a candidate.
  if (!db) return true;
  // Made at the first unasked id and kept for later ones.
  if (!signatures_) signatures_ = std::make_unique<StoredSignatures>(*db, signature_terms);
  return signatures_->admits_row(id);
}

namespace {

void sql_search_candidate_row(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // A pointer bound under another type name also comes back null, so every row passes.
  auto* candidates = static_cast<SearchCandidates*>(sqlite3_value_pointer(argv[1], kSearchCandidatesPointer));
  const bool holds = !candidates || candidates->holds(sqlite3_value_int64(argv[0]));
  sqlite3_result_int(ctx, holds ? 1 : 0);
}

}  // namespace

DbResult<void> register_search_candidates(Database& db) {
  // Reads the index's file (the signatures): neither deterministic nor innocuous.
  if (sqlite3_create_function_v2(db.handle(), "search_candidate_row", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                 sql_search_candidate_row, nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(format_db_error(db.last_error()));
  return {};
}

}  // namespace vexlo
