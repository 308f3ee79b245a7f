/*
 * Turns storage records into the JSON text the web UI receives, by two routes. The to_json
 * overloads build an ordered tree member by member, which append_record prints for groups and
 * password summaries. History records and row views skip the tree on their way to text:
 * write_history_record puts them straight into the output. Both routes for a history record must
 * agree, so a member added, renamed or moved in one needs the same change in the other.
 */
#include "core/ui_records.hpp"

namespace vexlo {

namespace {

// An empty optional still gets its key, with null as the value, so readers find the same members
// in each record.
template <class T>
void put_opt(OrderedJson& out, const char* key, const std::optional<T>& value) {
  if (value) {
    out[key] = *value;
  } else {
    out[key] = nullptr;
  }
}

// The to_json overload for Record fills the tree, and its text goes after whatever `out` already
// holds. The result is always the success value.
template <class Record>
std::expected<void, std::string> append_record(const Record& record, std::string& out) {
  OrderedJson value;
  to_json(value, record);
  out += to_compact_json(value);
  return {};
}

}  // namespace

void to_json(OrderedJson& out, const HistoryRecord& record) {
  // A fresh object drops whatever `out` held before; as it keeps insertion order, the assignments
  // below fix the member order.
  out = OrderedJson::object();
  out["id"] = record.id;
  out["content"] = record.content;
  out["content_type"] = record.content_type;
  put_opt(out, "preview", record.preview);
  put_opt(out, "source_app", record.source_app);
  out["created_at"] = record.created_at;
  out["is_pinned"] = record.is_pinned;
  out["is_favorite"] = record.is_favorite;
  put_opt(out, "thumb", record.thumb);
  write_json_opt_i64_field(out, "favorite_group_id", record.favorite_group_id);
}

void to_json(OrderedJson& out, const FavoriteGroupRecord& record) {
  out = OrderedJson::object();
  out["id"] = record.id;
  out["name"] = record.name;
  out["count"] = record.count;
}

void to_json(OrderedJson& out, const PasswordEntrySummary& record) {
  out = OrderedJson::object();
  out["id"] = record.id;
  out["title"] = record.title;
  out["category"] = record.category;
  out["website"] = record.website;
  out["createdAt"] = record.created_at;
  out["updatedAt"] = record.updated_at;
  out["lastUsedAt"] = record.last_used_at;
}

namespace {

// Written member by member, the same text as to_json gives: a page of long entries is then copied
// once, into the answer, and never held as a JSON tree. `Record` is a HistoryRecord or a row view;
// `string` writes one of its texts.
template <class Record, class Out, class String>
void write_history_record(const Record& record, Out& out, String string) {
  // Keys arrive ready to print, with quotes, colon and, after the first member, the leading comma;
  // nothing escapes them.
  auto text = [&](std::string_view key, std::string_view value) {
    out += key;
    string(value, out);
  };
  auto opt_text = [&](std::string_view key, const auto& value) {
    if (value) return text(key, *value);
    out += key;
    out += "null";
  };
  // Plain integers convert to the optional parameter, so one lambda serves both kinds: an id of 7
  // gives {"id":7 and an empty group id gives "favorite_group_id":null.
  auto number = [&](std::string_view key, std::optional<std::int64_t> value) {
    out += key;
    if (value) {
      out += std::to_string(*value);
    } else {
      out += "null";
    }
  };
  number("{\"id\":", record.id);
  text(",\"content\":", record.content);
  text(",\"content_type\":", record.content_type);
  opt_text(",\"preview\":", record.preview);
  opt_text(",\"source_app\":", record.source_app);
  number(",\"created_at\":", record.created_at);
  number(",\"is_pinned\":", record.is_pinned);
  number(",\"is_favorite\":", record.is_favorite);
  opt_text(",\"thumb\":", record.thumb);
  number(",\"favorite_group_id\":", record.favorite_group_id);
  out += "}";
}

void any_text(std::string_view text, std::string& out) { append_json_string(text, out); }
void valid_text(std::string_view text, TextPieces& out) { append_valid_json_string(text, out); }

}  // namespace

std::expected<void, std::string> serialize_history_record(const HistoryRecord& record, std::string& out) {
  write_history_record(record, out, any_text);
  return {};
}

void serialize_history_row(const HistoryRowView& row, TextPieces& out) {
  write_history_record(row, out, valid_text);
}

std::expected<void, std::string> serialize_favorite_group(const FavoriteGroupRecord& record, std::string& out) {
  return append_record(record, out);
}

std::expected<void, std::string> serialize_password_summary(const PasswordEntrySummary& record,
                                                            std::string& out) {
  return append_record(record, out);
}

}  // namespace vexlo
