#pragma once
// Decoding of IPC argument values: the scalar kinds of command arguments and the structured input
// records that some commands take. Failures are the texts the UI receives after the dispatcher's
// "invalid args `{key}` for command `{name}`: " prefix.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexlo {

using Json = nlohmann::json;

// ---- Scalar kinds. Error wording: "invalid type: {found}, expected {expected}" or
// "invalid value: {found}, expected {expected}" (integer out of range), where {expected} is one of
// "i64", "u64", "f64", "a string", "a boolean", "a sequence", "struct {Name}".

// How a value met in the payload is named in a kind error: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"5\"", "sequence", "map".
std::string describe_json_value(const Json& value);

std::expected<std::int64_t, std::string> decode_i64(const Json& value);   // no fraction or exponent
std::expected<std::uint64_t, std::string> decode_u64(const Json& value);  // 0 to 2^64 - 1
std::expected<double, std::string> decode_f64(const Json& value);         // any number
std::expected<std::string, std::string> decode_text(const Json& value);
std::expected<bool, std::string> decode_bool(const Json& value);
std::expected<std::vector<std::string>, std::string> decode_text_list(const Json& value);

// ---- Input records (camelCase keys on the wire, declared order = the array form's order). ----

struct HistoryOptions {
  std::optional<std::string> search;
  std::optional<std::string> content_type;
  std::optional<bool> favorite_only;
  std::optional<std::string> type_filter;
  std::optional<std::int64_t> favorite_group_id;
  std::optional<bool> uncategorized;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};

struct DragPasteItem {
  std::string content;
  std::string content_type;
  std::optional<std::int64_t> record_id;
  std::optional<double> screen_x;
  std::optional<double> screen_y;
};

struct NoteInput {
  std::optional<std::int64_t> id;
  // Absent: leave the folder as it is. Given (JSON null included, meaning the top level): set it.
  std::optional<Json> folder_id;
  // Any JSON kind is accepted here; the save refuses what is not a text. null is the same as absent.
  std::optional<Json> title;
  std::optional<Json> content;
  std::optional<std::int64_t> expected_updated_at;
};

struct NoteFolderInput {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> parent_id;
  std::string name;
};

struct NoteImageInput {
  std::string data_base64;
};

struct SnippetInput {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> group_id;
  std::string title;  // empty when absent
  std::string content;
};

struct SnippetGroupInput {
  std::optional<std::int64_t> id;
  std::string name;
};

struct SaveFavoriteGroupInput {
  std::optional<std::int64_t> id;
  std::string name;
};

struct PasswordEntryInput {
  std::optional<std::int64_t> id;
  std::string title;
  std::string category;  // empty when absent
  std::string username;  // empty when absent
  std::string password;
  std::string website;  // empty when absent
  std::string notes;    // empty when absent

  PasswordEntryInput() = default;
  PasswordEntryInput(const PasswordEntryInput&) = default;
  PasswordEntryInput& operator=(const PasswordEntryInput&) = default;
  PasswordEntryInput(PasswordEntryInput&&) = default;
  PasswordEntryInput& operator=(PasswordEntryInput&&) = default;
  ~PasswordEntryInput();  // wipes the secrets
};

// Decodes one record from its argument's JSON value: an object (unknown keys skipped), or an array of
// the values in declared order. Defined for the nine records above.
template <class Record>
std::expected<Record, std::string> decode_record(const Json& value);
// The same for an object whose members `repeated` were given more than once (the JSON value holds only
// the last of each). DragPasteItem and PasswordEntryInput refuse a repeated key of theirs with
// "duplicate field `{key}`"; the other records keep the last value.
template <class Record>
std::expected<Record, std::string> decode_record(const Json& value, std::span<const std::string> repeated);

}  // namespace vexlo
