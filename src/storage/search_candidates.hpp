#pragma once
// The rows a search's page may hold, as the gram index and the letter signatures name them, handed to
// the page's statement as a pointer (search_candidate_row) rather than as lists of ids in text: a
// common term names thousands of rows, and a list in text is written, parsed and made into a
// temporary index on every search.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/database.hpp"
#include "storage/search_signature.hpp"

namespace vexlo {

struct SearchCandidates {
  std::vector<std::int64_t> listed;   // sorted, each once
  std::vector<std::int64_t> unasked;  // sorted: rows with a signature not asked yet, none of them listed
  std::int64_t indexed_through = 0;   // rows above it are not indexed yet: all of them are candidates
  std::string signature_terms;        // the terms the unasked rows' signatures are asked for
  Database* db = nullptr;             // the connection the unasked rows' signatures are read on

  // Whether row `id` is one: listed, above the indexed ones, or unasked and admitted by its signature
  // (asked now).
  bool holds(std::int64_t id);

 private:
  std::unique_ptr<StoredSignatures> signatures_;
};

// The pointer type search_candidate_row takes (sqlite3_bind_pointer).
inline constexpr const char* kSearchCandidatesPointer = "vexlo_search_candidates";

// Registers search_candidate_row(id, candidates): SearchCandidates::holds for the candidates bound
// as a pointer of that type; true for every row when none is bound (the exact test still decides).
DbResult<void> register_search_candidates(Database& db);

}  // namespace vexlo
