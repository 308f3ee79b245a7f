#pragma once
// Records the core sends to the web UI, and the JSON writing rules of every command result.
//
// Command results are `OrderedJson` values: objects keep the order in which their members were added,
// so a typed record comes out in its declared member order, while a generic `Json` object converted
// into it (implicitly) keeps its keys in ascending byte order. The text form is compact (no blanks) and
// escapes only '"', '\\' and characters below U+0020 ("\b \t \n \f \r", else "\u00xx" lower-case);
// '/', U+007F and non-ASCII characters are written as their UTF-8 bytes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "storage/rows.hpp"
#include "util/text_pieces.hpp"

namespace vexlo {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The records themselves are the row records of the storage layer (storage/rows.hpp):
// HistoryRecord is written as exactly its ten members, snake_case, in declared order, every one always
// present (an empty optional as null; is_pinned and is_favorite as the numbers 0 and 1).
// FavoriteGroupRecord as {"id","name","count"}; PasswordEntrySummary as
// {"id","title","category","website","createdAt","updatedAt","lastUsedAt"}, never with a secret.

// nlohmann conversions, so records and std::vector<Record> convert to OrderedJson directly:
// `return OrderedJson(records);`
void to_json(OrderedJson& out, const HistoryRecord& record);
void to_json(OrderedJson& out, const FavoriteGroupRecord& record);
void to_json(OrderedJson& out, const PasswordEntrySummary& record);

// Appends the record as one compact JSON object to `out`.
std::expected<void, std::string> serialize_history_record(const HistoryRecord& record, std::string& out);
// The same text for a row read in place (its texts are known to be valid UTF-8).
void serialize_history_row(const HistoryRowView& row, TextPieces& out);
std::expected<void, std::string> serialize_favorite_group(const FavoriteGroupRecord& record, std::string& out);
std::expected<void, std::string> serialize_password_summary(const PasswordEntrySummary& record,
                                                            std::string& out);

// The compact JSON text of a value under the rules above. Invalid UTF-8 in a string becomes U+FFFD.
std::string to_compact_json(const OrderedJson& value);
std::string to_compact_json(const Json& value);
// Appends one string value (quoted and escaped as above) to `out`.
void append_json_string(std::string_view text, std::string& out);
// The same for a text known to be valid UTF-8, without checking it again, into pieces.
void append_valid_json_string(std::string_view text, TextPieces& out);

// Appends (or, in a value already holding the key, replaces) one member: the integer, or null when empty.
template <class J>
void write_json_opt_i64_field(J& object, std::string_view key, std::optional<std::int64_t> value) {
  if (value) {
    object[std::string(key)] = *value;
  } else {
    object[std::string(key)] = nullptr;
  }
}

// Sets member `key` of a JSON object being built as a value to the text, replacing an earlier member
// of the same key.
template <class J>
void json_map_insert_str(J& object, std::string_view key, std::string_view text) {
  object[std::string(key)] = std::string(text);
}

}  // namespace vexlo
