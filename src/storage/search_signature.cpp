#include "storage/search_signature.hpp"

#include <algorithm>
#include <climits>
#include <span>
#include <cstdint>
#include <memory>
#include <optional>

#include "storage/search_key.hpp"

namespace vexlo {

namespace {

// 2.6 bits per distinct run (in tenths) and two probes admit nearly one run in three that a row lacks;
// but a term has runs of several lengths (fanli: two of four letters and one of five), and a row is
// admitted only when it seems to hold them all. Runs of every length at few bits each tell more rows
// apart than fewer lengths at more bits, in a signature of the same size; more bits would mostly
// make the index's file larger.
constexpr std::size_t kTenthBitsPerPiece = 26;
constexpr std::size_t kProbes = 2;
// A term's runs of each length asked for, at most: a few already reject nearly every row that lacks
// the term.
constexpr std::size_t kMaxPiecesPerTerm = 12;
// Of those, the runs asked of one row: each is a read of its own, and a row that holds the first
// ones (those that told the rows before it apart) seldom lacks the others. A row admitted wrongly
// costs an exact test; a row that holds the term costs every run asked.
constexpr std::size_t kMaxPiecesAsked = 12;
constexpr std::size_t kMaxTerms = 16;

// A signature is cut into slices of equal size, and a run's probes all fall in one slice, picked by its
// hash. The index's file keeps each slice as a record of its own, the same slice of every row together
// in the order of the rows' ids: a run is looked up in one small read, and the rows a search asks, in
// the order of their ids, read neighbouring records of one slice, a few pages for hundreds of rows.
constexpr std::size_t kSlices = kSignatureSlices;
constexpr int kSliceShift = 48;  // a record's key: its slice << 48 | the row's id
constexpr std::int64_t kMaxSignedId = (std::int64_t{1} << kSliceShift) - 1;
// A slice is a whole number of bytes: a short text's signature, of a few hundred bits, is not made
// longer by its slices.
constexpr std::size_t kSliceUnit = 1;

// Stored in files: the same on every machine and in every version of the file's form.
std::uint64_t piece_hash(std::string_view piece) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : piece) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

// The slice a run's probes fall in: the bits of its hash above those that place its probes.
std::size_t slice_of(std::uint64_t hash) { return static_cast<std::size_t>((hash >> 40) % kSlices); }

// Bit `probe` of a run within its slice of `bits` bits.
std::uint64_t probe_bit(std::uint64_t hash, std::size_t probe, std::uint64_t bits) {
  return ((hash >> (20 * probe)) & 0xFFFFF) % bits;
}

// Whether a signature whose slices have `slice_bytes` bytes holds the piece; byte_at(slice, i) gives
// byte i of a slice, or nothing when it cannot be read (then the piece counts as held).
template <class ByteAt>
bool holds(std::uint64_t slice_bytes, std::uint64_t hash, ByteAt&& byte_at) {
  if (slice_bytes == 0) return true;
  for (std::size_t p = 0; p < kProbes; ++p) {
    const std::uint64_t bit = probe_bit(hash, p, slice_bytes * 8);
    const std::optional<unsigned char> byte = byte_at(slice_of(hash), bit / 8);
    if (byte && !(*byte >> (bit % 8) & 1)) return false;
  }
  return true;
}

bool has_group(std::string_view key) { return key.find(search_key::kGroupOpen) != std::string_view::npos; }

// The runs of letters of a term that signatures hold, as hashes, the longest first: a row that lacks the
// term most often lacks its longest runs (a long text holds most short ones), so it is told apart at its
// first probes. A long term has more runs of a length than are asked: those asked are spread over all
// of it, its end included. A row that lacks the term often holds one of its words (changcheng of
// changchengdeshuijuehai) and lacks only the runs past it, which the first runs alone never reach.
std::vector<std::uint64_t> term_pieces(std::string_view term) {
  std::vector<std::uint64_t> out;
  std::vector<std::size_t> starts;
  for (auto length = kSignaturePieces.rbegin(); length != kSignaturePieces.rend(); ++length) {
    starts.clear();
    std::size_t run = 0;
    for (std::size_t i = 0; i < term.size(); ++i) {
      run = term[i] >= 'a' && term[i] <= 'z' ? run + 1 : 0;
      if (run >= *length) starts.push_back(i + 1 - *length);
    }
    const std::size_t taken = std::min(starts.size(), kMaxPiecesPerTerm);
    for (std::size_t k = 0; k < taken; ++k) {
      const std::size_t at = taken < 2 ? 0 : k * (starts.size() - 1) / (taken - 1);
      out.push_back(piece_hash(term.substr(starts[at], *length)));
    }
  }
  return out;
}

}  // namespace

// The terms of one search, parsed once per statement: per term, the runs of V and of T.
struct SignatureTerms {
  struct Term {
    std::vector<std::uint64_t> v, t;
  };
  std::vector<Term> terms;  // t empty: the same runs as v
};

namespace {

std::unique_ptr<SignatureTerms> parse_terms(std::string_view text) {
  auto out = std::make_unique<SignatureTerms>();
  while (!text.empty() && out->terms.size() < kMaxTerms) {
    const std::size_t tab = text.find('\t'), end = text.find('\n');
    if (tab == std::string_view::npos || end == std::string_view::npos || tab > end) break;
    SignatureTerms::Term term{term_pieces(text.substr(0, tab)), term_pieces(text.substr(tab + 1, end - tab - 1))};
    text.remove_prefix(end + 1);
    // A term without a run narrows nothing.
    if (term.v.empty() || term.t.empty()) continue;
    // Most terms have no "ü": a row that lacks the runs of V is not asked for the same runs again.
    if (term.t == term.v) term.t.clear();
    out->terms.push_back(std::move(term));
  }
  return out;
}

// Whether the signature holds every piece of some form of every term. The run that told a row apart
// is asked first for the next row, and so is its term: rows that lack a term mostly lack the same
// runs of it (where its words meet), while every long text holds the runs within its words, so after
// a few rows most rows are told apart at their first probe.
template <class ByteAt>
bool admits_all(SignatureTerms& terms, std::uint64_t slice_bytes, ByteAt&& byte_at) {
  auto admits = [&](std::vector<std::uint64_t>& pieces) {
    const auto asked = pieces.begin() + static_cast<std::ptrdiff_t>(std::min(pieces.size(), kMaxPiecesAsked));
    const auto lacked =
        std::find_if(pieces.begin(), asked, [&](std::uint64_t h) { return !holds(slice_bytes, h, byte_at); });
    if (lacked == asked) return true;
    std::rotate(pieces.begin(), lacked, lacked + 1);
    return false;
  };
  for (auto term = terms.terms.begin(); term != terms.terms.end(); ++term) {
    if (admits(term->v) || (!term->t.empty() && admits(term->t))) continue;
    std::rotate(terms.terms.begin(), term, term + 1);
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> letter_signature(const SearchKeys& keys) {
  if (!has_group(keys.pinyin) && !has_group(keys.initials)) return std::nullopt;
  std::vector<std::uint64_t> hashes;
  auto add = [&](std::string_view piece) { hashes.push_back(piece_hash(piece)); };
  if (!search_key::each_letter_piece(keys.pinyin, kSignaturePieces, add) ||
      !search_key::each_letter_piece(keys.initials, kSignaturePieces, add))
    return std::nullopt;
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  if (hashes.empty()) return std::nullopt;
  const std::size_t bits = (hashes.size() * kTenthBitsPerPiece + 9) / 10;
  const std::size_t slice_bytes = (bits + kSlices * kSliceUnit * 8 - 1) / (kSlices * kSliceUnit * 8) * kSliceUnit;
  // The slices one after the other.
  std::string signature(kSlices * slice_bytes, '\0');
  for (std::uint64_t h : hashes) {
    for (std::size_t p = 0; p < kProbes; ++p) {
      const std::uint64_t bit = probe_bit(h, p, slice_bytes * 8);
      char& byte = signature[slice_of(h) * slice_bytes + bit / 8];
      byte = static_cast<char>(static_cast<unsigned char>(byte) | (1u << (bit % 8)));
    }
  }
  return signature;
}

bool signature_narrows(const std::vector<std::string>& terms) {
  return std::any_of(terms.begin(), terms.end(), [](const std::string& t) {
    return !term_pieces(t).empty() && !term_pieces(replace_u_umlaut_with_v(t)).empty();
  });
}

bool signature_admits(std::string_view signature, std::string_view terms) {
  if (signature.empty()) return true;
  const auto parsed = parse_terms(terms);
  const std::size_t slice_bytes = signature.size() / kSlices;
  return admits_all(*parsed, slice_bytes, [&](std::size_t slice, std::uint64_t at) -> std::optional<unsigned char> {
    return static_cast<unsigned char>(signature[slice * slice_bytes + at]);
  });
}

namespace {

// Steps the cursor takes towards the next row asked before it seeks instead.
constexpr int kSignedRowsSteps = 16;

}  // namespace

DbResult<void> SignedRows::seek(std::int64_t id) {
  if (!cursor_) {
    auto stmt = db_.prepare_cached("SELECT id FROM grams.clipboard_grams_signature WHERE id >= ?1 ORDER BY id");
    if (!stmt) return std::unexpected(stmt.error());
    cursor_.emplace(std::move(*stmt));
  }
  cursor_->reset();
  if (auto bound = cursor_->bind(1, id); !bound) return std::unexpected(bound.error());
  auto row = cursor_->step();
  if (!row) return std::unexpected(row.error());
  at_ = *row ? sqlite3_column_int64(cursor_->handle(), 0) : std::numeric_limits<std::int64_t>::max();
  return {};
}

DbResult<bool> SignedRows::has(std::int64_t id) {
  // The cursor has passed every row from the one asked before up to where it is.
  if (id < asked_ || !cursor_) {
    if (auto sought = seek(id); !sought) return std::unexpected(sought.error());
  }
  asked_ = id;
  for (int steps = 0; at_ < id; ++steps) {
    if (steps == kSignedRowsSteps) {
      if (auto sought = seek(id); !sought) return std::unexpected(sought.error());
      break;
    }
    auto row = cursor_->step();
    if (!row) return std::unexpected(row.error());
    at_ = *row ? sqlite3_column_int64(cursor_->handle(), 0) : std::numeric_limits<std::int64_t>::max();
  }
  return at_ == id;
}

// One of the cursors: on slice `slice`, it has passed every record from `asked` (the key asked last)
// down to `at`, the record it is on.
struct StoredSignatures::Cursor {
  Statement stmt;
  std::size_t slice = kSlices;  // none yet, or of no further use
  std::int64_t asked = 0;
  std::int64_t at = 0;  // INT64_MIN past the slice's last record
  std::uint64_t used = 0;
};

namespace {

// Steps a cursor takes towards the next row asked before it seeks instead.
constexpr int kSliceCursorSteps = 16;

}  // namespace

StoredSignatures::StoredSignatures(Database& db, std::string_view terms) : db_(db), terms_(parse_terms(terms)) {}

StoredSignatures::~StoredSignatures() = default;

std::optional<std::string_view> StoredSignatures::slice_of_row(std::int64_t id, std::size_t slice) {
  const std::int64_t key = static_cast<std::int64_t>(slice) << kSliceShift | id;
  // The cursor on that slice, else a new one while there is room, else the one used least lately.
  Cursor* cursor = nullptr;
  for (Cursor& c : cursors_) {
    if (c.slice == slice) cursor = &c;
  }
  if (!cursor && cursors_.size() < kCursors) {
    auto stmt = db_.prepare_cached(kSliceCursorSql);
    if (!stmt) return std::nullopt;
    cursor = &cursors_.emplace_back(Cursor{std::move(*stmt)});
  }
  if (!cursor) {
    cursor = &*std::min_element(cursors_.begin(), cursors_.end(),
                                [](const Cursor& a, const Cursor& b) { return a.used < b.used; });
  }
  cursor->used = ++uses_;
  auto read_at = [&]() {
    auto row = cursor->stmt.step();
    if (!row) return false;
    cursor->at = *row ? sqlite3_column_int64(cursor->stmt.handle(), 0) : std::numeric_limits<std::int64_t>::min();
    return true;
  };
  auto seek = [&]() {
    cursor->stmt.reset();
    cursor->slice = kSlices;
    if (!cursor->stmt.bind(1, key) || !cursor->stmt.bind(2, static_cast<std::int64_t>(slice) << kSliceShift) ||
        !read_at())
      return false;
    cursor->slice = slice;
    return true;
  };
  // Keys above the one asked last were passed without being looked at.
  if (cursor->slice != slice || key > cursor->asked) {
    if (!seek()) return std::nullopt;
  }
  cursor->asked = key;
  for (int steps = 0; cursor->at > key; ++steps) {
    if (steps == kSliceCursorSteps) {
      if (!seek()) return std::nullopt;
      break;
    }
    if (!read_at()) {
      cursor->slice = kSlices;
      return std::nullopt;
    }
  }
  if (cursor->at != key) return std::nullopt;
  sqlite3_stmt* stmt = cursor->stmt.handle();
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 1));
  return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)));
}

bool StoredSignatures::admits_row(std::int64_t id) {
  if (id < 0 || id > kMaxSignedId) return true;
  const auto& terms = terms_->terms;
  if (terms.empty()) return true;
  // Every slice of a row is as long as the others: the slice of the first probe tells their size. A
  // slice that cannot be read tells nothing.
  const auto first = slice_of_row(id, slice_of(terms.front().v.front()));
  if (!first) return true;
  const std::uint64_t slice_bytes = first->size();
  auto byte_at = [&](std::size_t slice, std::uint64_t at) -> std::optional<unsigned char> {
    const auto bytes = slice_of_row(id, slice);
    if (!bytes || at >= bytes->size()) return std::nullopt;
    return static_cast<unsigned char>((*bytes)[at]);
  };
  return admits_all(*terms_, slice_bytes, byte_at);
}

std::int64_t signature_slice_key(std::size_t slice, std::int64_t id) {
  return static_cast<std::int64_t>(slice) << kSliceShift | id;
}

DbResult<void> store_letter_signature(Database& db, std::int64_t id, const std::optional<std::string>& signature) {
  if (id < 0 || id > kMaxSignedId) return {};
  auto dropped = db.execute("DELETE FROM grams.clipboard_grams_signature WHERE id = ?1", id);
  if (!dropped) return std::unexpected(dropped.error());
  auto drop = db.prepare_cached("DELETE FROM grams.clipboard_grams_signature_bits WHERE key = ?1");
  if (!drop) return std::unexpected(drop.error());
  // Only a row that has a signature has its slices: a row without one has none to drop.
  if (*dropped > 0 || signature) {
    for (std::size_t slice = 0; slice < kSlices; ++slice) {
      auto bound = drop->bind(1, static_cast<std::int64_t>(slice) << kSliceShift | id);
      if (!bound) return std::unexpected(bound.error());
      auto done = drop->run();
      drop->reset();
      if (!done) return std::unexpected(done.error());
    }
  }
  if (!signature || signature->empty()) return {};
  if (auto marked = db.execute("INSERT INTO grams.clipboard_grams_signature VALUES (?1)", id); !marked)
    return std::unexpected(marked.error());
  auto stored = db.prepare_cached("INSERT INTO grams.clipboard_grams_signature_bits VALUES (?1, ?2)");
  if (!stored) return std::unexpected(stored.error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(signature->data());
  const std::size_t slice_bytes = signature->size() / kSlices;
  for (std::size_t slice = 0; slice < kSlices; ++slice) {
    auto bound = stored->bind(1, static_cast<std::int64_t>(slice) << kSliceShift | id);
    if (bound) bound = stored->bind_blob(2, std::span(bytes + slice * slice_bytes, slice_bytes));
    if (!bound) return std::unexpected(bound.error());
    auto written = stored->run();
    stored->reset();
    if (!written) return std::unexpected(written.error());
  }
  return {};
}

}  // namespace vexlo
