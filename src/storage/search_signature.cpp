#include "storage/search_signature.hpp"

#include <algorithm>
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
constexpr std::size_t kMaxPiecesPerTerm = 8;
constexpr std::size_t kMaxTerms = 16;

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

std::uint64_t probe_bit(std::uint64_t hash, std::size_t probe, std::uint64_t bits) {
  const std::uint64_t step = ((hash << 32) | (hash >> 32)) | 1;
  return (hash + probe * step) % bits;
}

// Whether a signature of `size` bytes holds the piece; byte_at(i) gives its byte i, or nothing when
// it cannot be read (then the piece counts as held).
template <class ByteAt>
bool holds(std::uint64_t size, std::uint64_t hash, ByteAt&& byte_at) {
  const std::uint64_t bits = size * 8;
  for (std::size_t p = 0; p < kProbes; ++p) {
    const std::uint64_t bit = probe_bit(hash, p, bits);
    const std::optional<unsigned char> byte = byte_at(bit / 8);
    if (byte && !(*byte >> (bit % 8) & 1)) return false;
  }
  return true;
}

bool has_group(std::string_view key) { return key.find(search_key::kGroupOpen) != std::string_view::npos; }

// The runs of letters of a term that signatures hold, as hashes, the longest first: a row that lacks the
// term most often lacks its longest runs (a long text holds most short ones), so it is told apart at its
// first probes.
std::vector<std::uint64_t> term_pieces(std::string_view term) {
  std::vector<std::uint64_t> out;
  for (auto length = kSignaturePieces.rbegin(); length != kSignaturePieces.rend(); ++length) {
    std::size_t run = 0, taken = 0;
    for (std::size_t i = 0; i < term.size() && taken < kMaxPiecesPerTerm; ++i) {
      run = term[i] >= 'a' && term[i] <= 'z' ? run + 1 : 0;
      if (run < *length) continue;
      out.push_back(piece_hash(term.substr(i + 1 - *length, *length)));
      ++taken;
    }
  }
  return out;
}

// The terms of one search, parsed once per statement: per term, the runs of V and of T.
struct SignatureTerms {
  struct Term {
    std::vector<std::uint64_t> v, t;
  };
  std::vector<Term> terms;  // t empty: the same runs as v
};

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

template <class ByteAt>
bool admits_all(const SignatureTerms& terms, std::uint64_t size, ByteAt&& byte_at) {
  auto admits = [&](const std::vector<std::uint64_t>& pieces) {
    return std::all_of(pieces.begin(), pieces.end(), [&](std::uint64_t h) { return holds(size, h, byte_at); });
  };
  return std::all_of(terms.terms.begin(), terms.terms.end(),
                     [&](const SignatureTerms::Term& term) {
                       return admits(term.v) || (!term.t.empty() && admits(term.t));
                     });
}

// Kept with the statement, parsed at its first row.
void sql_search_signature_admits_row(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::unique_ptr<StoredSignatures> made;
  auto* kept = static_cast<StoredSignatures*>(sqlite3_get_auxdata(ctx, 1));
  if (!kept) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    made = std::make_unique<StoredSignatures>(
        sqlite3_context_db_handle(ctx), std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[1]))));
    kept = made.get();
  }
  sqlite3_result_int(ctx, kept->admits_row(sqlite3_value_int64(argv[0])) ? 1 : 0);
  if (made) sqlite3_set_auxdata(ctx, 1, made.release(), [](void* p) { delete static_cast<StoredSignatures*>(p); });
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
  const std::size_t bytes = std::max<std::size_t>(8, (bits + 63) / 64 * 8);
  std::string signature(bytes, '\0');
  for (std::uint64_t h : hashes) {
    for (std::size_t p = 0; p < kProbes; ++p) {
      const std::uint64_t bit = probe_bit(h, p, bytes * 8);
      signature[bit / 8] = static_cast<char>(static_cast<unsigned char>(signature[bit / 8]) | (1u << (bit % 8)));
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
  return admits_all(*parsed, signature.size(), [&](std::uint64_t at) -> std::optional<unsigned char> {
    return static_cast<unsigned char>(signature[at]);
  });
}

struct StoredSignatures::Terms {
  std::unique_ptr<SignatureTerms> parsed;
  bool one_form = true;                // no term has a second form (T with a "ü")
  std::vector<std::uint64_t> probes;  // a row's bits to look at, reused from row to row
};

StoredSignatures::StoredSignatures(sqlite3* db, std::string_view terms)
    : db_(db), terms_(std::make_unique<Terms>(Terms{parse_terms(terms)})) {
  const auto& parsed = terms_->parsed->terms;
  terms_->one_form = std::all_of(parsed.begin(), parsed.end(), [](const SignatureTerms::Term& t) { return t.t.empty(); });
}

StoredSignatures::~StoredSignatures() { sqlite3_blob_close(blob_); }

bool StoredSignatures::admits_row(std::int64_t id) {
  // A handle on the signatures, moved from row to row: a row's probes read a few bytes of its
  // signature where the whole of it (kilobytes, for a long text) would be copied as a value.
  const int moved = blob_ ? sqlite3_blob_reopen(blob_, id)
                          : sqlite3_blob_open(db_, "grams", "clipboard_grams_signature", "signature", id, 0, &blob_);
  if (moved != SQLITE_OK) {
    // A handle that failed to move is of no further use; a signature that cannot be read tells nothing.
    sqlite3_blob_close(blob_);
    blob_ = nullptr;
    return true;
  }
  const auto size = static_cast<std::uint64_t>(sqlite3_blob_bytes(blob_));
  auto byte_at = [&](std::uint64_t at) -> std::optional<unsigned char> {
    unsigned char byte = 0;
    if (sqlite3_blob_read(blob_, &byte, 1, static_cast<int>(at)) != SQLITE_OK) return std::nullopt;
    return byte;
  };
  if (size == 0) return true;  // as signature_admits
  if (!terms_->one_form) return admits_all(*terms_->parsed, size, byte_at);
  // Then every probe must find its bit set, and they are looked at in the order of their bytes: a
  // signature longer than a page goes on through a chain of pages read from its start, so a row that
  // lacks a bit is told apart at the first page that shows it, without reading the pages after it.
  std::vector<std::uint64_t>& probes = terms_->probes;
  probes.clear();
  for (const SignatureTerms::Term& term : terms_->parsed->terms) {
    for (std::uint64_t hash : term.v) {
      for (std::size_t p = 0; p < kProbes; ++p) probes.push_back(probe_bit(hash, p, size * 8));
    }
  }
  std::sort(probes.begin(), probes.end());
  for (std::uint64_t bit : probes) {
    const std::optional<unsigned char> byte = byte_at(bit / 8);
    if (byte && !(*byte >> (bit % 8) & 1)) return false;
  }
  return true;
}

DbResult<void> register_search_signature(Database& db) {
  // Reads the file: neither deterministic nor innocuous.
  if (sqlite3_create_function_v2(db.handle(), "search_signature_admits_row", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                 nullptr, sql_search_signature_admits_row, nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(format_db_error(db.last_error()));
  return {};
}

}  // namespace vexlo
