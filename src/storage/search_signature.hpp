#pragma once
// A row's letter signature: a Bloom filter of the runs of four to seven letters through every reading of
// its pinyin and initials keys. A full-pinyin term is made of common three-letter grams, so the gram index
// names most long Chinese texts for it, and testing one walks every reading of its characters; the
// signature tells most of those rows apart first, from a few bits, without reading them. Kept in the
// index's file beside the grams (search_grams.cpp), for rows whose keys have characters of several
// readings only: other rows are tested at the cost of a byte search anyway.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/search_index.hpp"

namespace vexlo {

// The lengths of the runs of letters a signature holds: from four, for the terms of two short syllables
// (yize), to seven, so that longer terms leave few of the longest texts, which hold nearly every shorter
// run. The shortest is the least a term needs for signatures to tell rows apart.
constexpr std::array<std::size_t, 4> kSignaturePieces = {4, 5, 6, 7};

// The signature of a row's keys: none when they have no character of several readings, or when their
// readings branch too often for every run to be listed (such a row is tested as any other).
std::optional<std::string> letter_signature(const SearchKeys& keys);

// Whether some term has a run of letters as long as the shortest a signature holds, so that signatures
// can tell rows apart.
bool signature_narrows(const std::vector<std::string>& terms);

// Whether a row of that signature may match the terms, as search_terms_argument writes them: false
// only when some term cannot match it, by the runs of letters of both its forms (T, and V with "ü"
// written "v"); true for an empty signature.
bool signature_admits(std::string_view signature, std::string_view terms);

// The index file's tables of signatures: the rows that have one; and their slices, each a record of
// its own (key: the slice's number << 48 | the row's id), so that a probe reads a few bytes of one
// small record, and the same slice of rows in the order of their ids lies together.
constexpr std::string_view kSignatureTables =
    "CREATE TABLE IF NOT EXISTS grams.clipboard_grams_signature (id INTEGER PRIMARY KEY);\n"
    "CREATE TABLE IF NOT EXISTS grams.clipboard_grams_signature_bits (key INTEGER PRIMARY KEY, bits BLOB NOT NULL);\n";

// The slices of a signature, and the key of a row's slice in clipboard_grams_signature_bits. A search
// of a long term over long rows reads one slice of thousands of rows (the slice of the run that tells
// them apart): the smaller the slices, the fewer pages that is, and the fewer it reads from the file
// when its cache cannot hold the whole table.
inline constexpr std::size_t kSignatureSlices = 128;
std::int64_t signature_slice_key(std::size_t slice, std::int64_t id);

// Replaces row `id`'s stored signature by this one (none: the row has none).
DbResult<void> store_letter_signature(Database& db, std::int64_t id, const std::optional<std::string>& signature);

// Which rows have a signature stored, asked for rows in the order of their ids (as the gram index names
// them): one cursor goes through the table of those rows alongside, a few steps for the next row asked,
// or a seek past a longer gap; a row asked out of order seeks too. Thousands of rows cost about one
// pass over the table rather than a seek each.
class SignedRows {
 public:
  explicit SignedRows(Database& db) : db_(db) {}
  DbResult<bool> has(std::int64_t id);

 private:
  DbResult<void> seek(std::int64_t id);

  Database& db_;
  std::optional<Statement> cursor_;
  std::int64_t at_ = 0;  // the id the cursor is on; INT64_MAX past the last
  std::int64_t asked_ = std::numeric_limits<std::int64_t>::max();
};

struct SignatureTerms;

// The signatures stored in the index's file, tested row after row for the terms of one search (as
// search_terms_argument writes them), reading only the slices their probes fall on. Rows are asked
// in about the order of their ids, newest first (the index's candidates, the page's walk): a slice is
// read by a cursor that goes down that slice's records, a few steps to the next row asked, rather
// than by a seek from the table's root for every row (which cost more than the rest of a search of
// a long term over long rows). A few cursors are kept, each moved to the slice asked when another is.
class StoredSignatures {
 public:
  StoredSignatures(Database& db, std::string_view terms);
  ~StoredSignatures();
  StoredSignatures(const StoredSignatures&) = delete;
  StoredSignatures& operator=(const StoredSignatures&) = delete;
  // signature_admits for row `id`'s signature; true when it has none or it cannot be read.
  bool admits_row(std::int64_t id);

  // The cursors a search keeps at most; the start's warm-up compiles as many.
  static constexpr std::size_t kCursors = 4;
  // The statement each cursor is.
  static constexpr std::string_view kSliceCursorSql =
      "SELECT key, bits FROM grams.clipboard_grams_signature_bits WHERE key <= ?1 AND key >= ?2 ORDER BY key DESC";

 private:
  struct Cursor;
  // Row `id`'s record of slice `slice`, as bytes valid until a cursor moves; none when it cannot be read.
  std::optional<std::string_view> slice_of_row(std::int64_t id, std::size_t slice);

  Database& db_;
  std::unique_ptr<SignatureTerms> terms_;
  std::vector<Cursor> cursors_;
  std::uint64_t uses_ = 0;
};

}  // namespace vexlo
