/*
 * Decodes JSON arguments into plain C++ values and records, giving either the value or an error
 * text that says what was found and what was expected. Scalars and string lists have one decoder
 * each. Records are driven by a constexpr table per type: decode_record passes to
 * decode_record_impl, which matches object keys or array positions to table rows, and decode_field
 * then writes each value through the row's member pointer using the scalar decoders. The first
 * failure ends the decoding and its text is handed up unchanged, so no half-filled record reaches
 * the caller. Nothing here keeps state between calls.
 */
#include "core/ipc_args.hpp"

#include <array>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "util/wipe.hpp"

namespace vexlo {

namespace {

// A string as a debug literal: quoted, with quotes, backslashes and control characters escaped.
std::string quoted_text(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned so that UTF-8 bytes from 0x80 up are not taken for negative values below
  // 0x20; they are copied through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// For a value of the wrong JSON kind; invalid_value below is for the right kind with a number
// outside the target's range.
std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    // dump() writes the number as JSON does, so 1.0 stays "1.0" and can be told from the integer 1
    // in the message.
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string: return "string " + quoted_text(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
  }
  // Reached only if the type is none of the enumerators above; the switch has no default, so a
  // compiler can warn when one is not handled.
  return "null";
}

std::expected<std::int64_t, std::string> decode_i64(const Json& value) {
  // is_number_integer() is also true for unsigned numbers, hence the second test: only values
  // stored as signed may be returned without a range check.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    // 9223372036854775807 still fits; one more gives "invalid value: integer
    // `9223372036854775808`, expected i64". Without this test the cast below would turn it into a
    // negative number.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(invalid_value(value, "i64"));
    }
    return static_cast<std::int64_t>(n);
  }
  return std::unexpected(invalid_type(value, "i64"));
}

std::expected<std::uint64_t, std::string> decode_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Unsigned storage was dealt with above, so this is a signed number. It can still be zero or
  // positive when the JSON value was built in code, and is then accepted; -1 gives "invalid value:
  // integer `-1`, expected u64".
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n < 0) return std::unexpected(invalid_value(value, "u64"));
    return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(invalid_type(value, "u64"));
}

std::expected<double, std::string> decode_f64(const Json& value) {
  // Integers are accepted too; beyond 2^53 in magnitude they may be rounded to the nearest double.
  if (value.is_number()) return value.get<double>();
  return std::unexpected(invalid_type(value, "f64"));
}

std::expected<std::string, std::string> decode_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(invalid_type(value, "a string"));
}

std::expected<bool, std::string> decode_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected(invalid_type(value, "a boolean"));
}

std::expected<std::vector<std::string>, std::string> decode_text_list(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto text = decode_text(element);
    // One bad element rejects the whole list, and the text does not say which one: ["a", 5] gives
    // "invalid type: integer `5`, expected a string". A null element is rejected in the same way.
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

// ---- Records: one table of fields per record drives both the object and the array form. ----

namespace {

// How a field may be left out. The cases below describe the object form; in the array form a
// position past the end is an error for every presence except DefaultEmpty. The kind error on null
// comes from the member being a plain std::string, not from the presence, so Required and
// DefaultEmpty belong on such members.
enum class Presence {
  Required,      // absent: "missing field"; null: kind error
  DefaultEmpty,  // absent: empty text; null: kind error
  Optional,      // absent or null: not given
  NullIsValue,   // absent: not given; null: a given JSON null
};

// The member types a record field may have. The alternative held picks the decoder in
// decode_field, so a further type needs an entry here and a branch in decode_as.
template <class R>
using MemberPtr = std::variant<std::optional<std::int64_t> R::*, std::optional<double> R::*,
                               std::optional<bool> R::*, std::optional<std::string> R::*,
                               std::optional<Json> R::*, std::string R::*>;

template <class R>
struct Field {
  // Compared exactly, case included, with the key in the JSON object.
  std::string_view key;
  MemberPtr<R> member;
  Presence presence;
};

// Left undefined on purpose of the lookup: a record type without a table below fails to compile
// when it is decoded.
template <class R>
struct RecordDef;

// The type's name, taken by #Type, appears in error texts, so renaming a record changes them. The
// order of the rows is the order of the array form: moving or inserting a row changes which
// position fills which member.
#define VEXLO_RECORD(Type, ...)                                          \
  template <>                                                            \
  struct RecordDef<Type> {                                               \
    static constexpr std::string_view name = #Type;                      \
    static constexpr auto fields = std::to_array<Field<Type>>({__VA_ARGS__}); \
  };

using P = Presence;

// As an array this record needs all eight positions, with null for those not given; the first is
// the search text.
VEXLO_RECORD(HistoryOptions,
             {"search", &HistoryOptions::search, P::Optional},
             {"contentType", &HistoryOptions::content_type, P::Optional},
             {"favoriteOnly", &HistoryOptions::favorite_only, P::Optional},
             {"typeFilter", &HistoryOptions::type_filter, P::Optional},
             {"favoriteGroupId", &HistoryOptions::favorite_group_id, P::Optional},
             {"uncategorized", &HistoryOptions::uncategorized, P::Optional},
             {"limit", &HistoryOptions::limit, P::Optional},
             {"offset", &HistoryOptions::offset, P::Optional})

VEXLO_RECORD(DragPasteItem,
             {"content", &DragPasteItem::content, P::Required},
             {"contentType", &DragPasteItem::content_type, P::Required},
             {"recordId", &DragPasteItem::record_id, P::Optional},
             {"screenX", &DragPasteItem::screen_x, P::Optional},
             {"screenY", &DragPasteItem::screen_y, P::Optional})

VEXLO_RECORD(NoteInput,
             {"id", &NoteInput::id, P::Optional},
             {"folderId", &NoteInput::folder_id, P::NullIsValue},
             {"title", &NoteInput::title, P::Optional},
             {"content", &NoteInput::content, P::Optional},
             {"expectedUpdatedAt", &NoteInput::expected_updated_at, P::Optional})

VEXLO_RECORD(NoteFolderInput,
             {"id", &NoteFolderInput::id, P::Optional},
             {"parentId", &NoteFolderInput::parent_id, P::Optional},
             {"name", &NoteFolderInput::name, P::Required})

VEXLO_RECORD(NoteImageInput, {"dataBase64", &NoteImageInput::data_base64, P::Required})

VEXLO_RECORD(SnippetInput,
             {"id", &SnippetInput::id, P::Optional},
             {"groupId", &SnippetInput::group_id, P::Optional},
             {"title", &SnippetInput::title, P::DefaultEmpty},
             {"content", &SnippetInput::content, P::Required})

VEXLO_RECORD(SnippetGroupInput,
             {"id", &SnippetGroupInput::id, P::Optional},
             {"name", &SnippetGroupInput::name, P::Required})

VEXLO_RECORD(SaveFavoriteGroupInput,
             {"id", &SaveFavoriteGroupInput::id, P::Optional},
             {"name", &SaveFavoriteGroupInput::name, P::Required})

VEXLO_RECORD(PasswordEntryInput,
             {"id", &PasswordEntryInput::id, P::Optional},
             {"title", &PasswordEntryInput::title, P::Required},
             {"category", &PasswordEntryInput::category, P::DefaultEmpty},
             {"username", &PasswordEntryInput::username, P::DefaultEmpty},
             {"password", &PasswordEntryInput::password, P::Required},
             {"website", &PasswordEntryInput::website, P::DefaultEmpty},
             {"notes", &PasswordEntryInput::notes, P::DefaultEmpty})

#undef VEXLO_RECORD

template <class T>
std::expected<T, std::string> decode_as(const Json& value) {
  if constexpr (std::is_same_v<T, std::int64_t>) {
    return decode_i64(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return decode_f64(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return decode_bool(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return decode_text(value);
  } else {
    // Stops the build for a member type without a branch above, which would otherwise be treated
    // as raw JSON.
    static_assert(std::is_same_v<T, Json>);
    return value;
  }
}

// Decodes one field's value into the record; an error text on a value of the wrong kind.
template <class R>
std::optional<std::string> decode_field(R& record, const Field<R>& field, const Json& value) {
  // The lambda is compiled once for each member type, and the type of the slot, not the field's
  // presence, decides between the two branches.
  return std::visit(
      [&](auto member) -> std::optional<std::string> {
        using Slot = std::remove_reference_t<decltype(record.*member)>;
        // A plain string has no "not given" state, so null goes to decode_text and fails there:
        // "invalid type: null, expected a string".
        if constexpr (std::is_same_v<Slot, std::string>) {
          auto text = decode_text(value);
          if (!text) return std::move(text.error());
          record.*member = std::move(*text);
        } else {
          if (value.is_null()) {
            if constexpr (std::is_same_v<Slot, std::optional<Json>>) {
              // Keeps null apart from an absent key: null fills the optional with a JSON null,
              // while an absent key never gets here and leaves it empty. For a member that is not
              // std::optional<Json>, NullIsValue has no effect and null means not given.
              if (field.presence == Presence::NullIsValue) {
                record.*member = Json(nullptr);
                return std::nullopt;
              }
            }
            record.*member = std::nullopt;
            return std::nullopt;
          }
          auto decoded = decode_as<typename Slot::value_type>(value);
          if (!decoded) return std::move(decoded.error());
          record.*member = std::move(*decoded);
        }
        return std::nullopt;
      },
      field.member);
}

template <class R>
std::string expected_length_text(std::size_t count) {
  return fmt::format("struct {} with {} element{}", RecordDef<R>::name, count, count == 1 ? "" : "s");
}

template <class R>
std::expected<R, std::string> decode_record_impl(const Json& value) {
  using Def = RecordDef<R>;
  constexpr std::size_t n = Def::fields.size();
  // Fields that are absent keep what they start with here, which is why DefaultEmpty and Optional
  // need no step of their own below.
  R record{};

  if (value.is_object()) {
    // Indexed like the table; it records that a key was present, even when its value was null.
    std::array<bool, n> seen{};
    // A key that matches no row is skipped without an error. Wrong kinds are found in this loop,
    // so they are reported before any missing field.
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < n; ++i) {
        if (Def::fields[i].key != it.key()) continue;
        if (auto error = decode_field(record, Def::fields[i], it.value())) return std::unexpected(*error);
        seen[i] = true;
        break;
      }
    }
    // Reports the first gap in table order: an empty object for PasswordEntryInput gives "missing
    // field `title`".
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen[i] && Def::fields[i].presence == Presence::Required) {
        return std::unexpected(fmt::format("missing field `{}`", Def::fields[i].key));
      }
    }
    return record;
  }

  if (value.is_array()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= value.size()) {
        if (Def::fields[i].presence == Presence::DefaultEmpty) continue;
        // The length named is the first position that had to be given, not always the array's
        // size. A PasswordEntryInput array of two valid entries passes over category and username,
        // which default to empty, and fails at password with "invalid length 4, expected struct
        // PasswordEntryInput with 7 elements".
        return std::unexpected(fmt::format("invalid length {}, expected {}", i, expected_length_text<R>(n)));
      }
      if (auto error = decode_field(record, Def::fields[i], value[i])) return std::unexpected(*error);
    }
    // Tested after the fields, so a wrong kind in a known position is reported first. Surplus
    // entries are refused here, unlike unknown keys in an object.
    if (value.size() > n) {
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    return record;
  }

  return std::unexpected(invalid_type(value, fmt::format("struct {}", Def::name)));
}

}  // namespace

// Runs for every instance, including the partly filled local of a decode that fails. A new field
// holding a secret needs its own line here.
PasswordEntryInput::~PasswordEntryInput() {
  wipe_text(username);
  wipe_text(password);
  wipe_text(notes);
}

// Without a list of repeated keys no duplicate can be noticed, since a parsed JSON object holds
// one value per key.
template <class Record>
std::expected<Record, std::string> decode_record(const Json& value) {
  return decode_record_impl<Record>(value);
}

// `repeated` names the keys that occurred more than once, which the parsed value itself can no
// longer show. Only keys in the record's table count; a repeated unknown key is ignored like any
// other unknown key. The test comes before decoding, so a duplicate is reported ahead of a wrong
// kind or a missing field.
template <class Record>
std::expected<Record, std::string> decode_record(const Json& value, std::span<const std::string> repeated) {
  // A record's key given twice is an error in every record, never "the last one wins".
  if (value.is_object()) {
    for (const std::string& key : repeated)
      for (const auto& field : RecordDef<Record>::fields)
        if (field.key == key) return std::unexpected(fmt::format("duplicate field `{}`", key));
  }
  return decode_record_impl<Record>(value);
}

// The template bodies and the field tables exist only in this .cpp, so callers elsewhere link
// against these instantiations. A new record type needs a line in both groups, one for each
// overload, or its use fails at link time.
template std::expected<HistoryOptions, std::string> decode_record(const Json&);
template std::expected<DragPasteItem, std::string> decode_record(const Json&);
template std::expected<NoteInput, std::string> decode_record(const Json&);
template std::expected<NoteFolderInput, std::string> decode_record(const Json&);
template std::expected<NoteImageInput, std::string> decode_record(const Json&);
template std::expected<SnippetInput, std::string> decode_record(const Json&);
template std::expected<SnippetGroupInput, std::string> decode_record(const Json&);
template std::expected<SaveFavoriteGroupInput, std::string> decode_record(const Json&);
template std::expected<PasswordEntryInput, std::string> decode_record(const Json&);
template std::expected<HistoryOptions, std::string> decode_record(const Json&, std::span<const std::string>);
template std::expected<DragPasteItem, std::string> decode_record(const Json&, std::span<const std::string>);
template std::expected<NoteInput, std::string> decode_record(const Json&, std::span<const std::string>);
template std::expected<NoteFolderInput, std::string> decode_record(const Json&, std::span<const std::string>);
template std::expected<NoteImageInput, std::string> decode_record(const Json&, std::span<const std::string>);
template std::expected<SnippetInput, std::string> decode_record(const Json&, std::span<const std::string>);
template std::expected<SnippetGroupInput, std::string> decode_record(const Json&, std::span<const std::string>);
template std::expected<SaveFavoriteGroupInput, std::string> decode_record(const Json&, std::span<const std::string>);
template std::expected<PasswordEntryInput, std::string> decode_record(const Json&, std::span<const std::string>);

}  // namespace vexlo
