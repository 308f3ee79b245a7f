#include "core/ui_records.hpp"

namespace vexlo {

namespace {

template <class T>
void put_opt(OrderedJson& out, const char* key, const std::optional<T>& value) {
  if (value) {
    out[key] = *value;
  } else {
    out[key] = nullptr;
  }
}

template <class Record>
std::expected<void, std::string> append_record(const Record& record, std::string& out) {
  OrderedJson value;
  to_json(value, record);
  out += to_compact_json(value);
  return {};
}

}  // namespace

void to_json(OrderedJson& out, const HistoryRecord& record) {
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

// Written member by member, the same text as to_json gives: a page of long entries is then copied
// once, into the answer, and never held as a JSON tree.
std::expected<void, std::string> serialize_history_record(const HistoryRecord& record, std::string& out) {
  auto text = [&](std::string_view key, const std::optional<std::string>& value) {
    out += key;
    if (value) {
      append_json_string(*value, out);
    } else {
      out += "null";
    }
  };
  auto number = [&](std::string_view key, std::optional<std::int64_t> value) {
    out += key;
    out += value ? std::to_string(*value) : "null";
  };
  number("{\"id\":", record.id);
  text(",\"content\":", record.content);
  text(",\"content_type\":", record.content_type);
  text(",\"preview\":", record.preview);
  text(",\"source_app\":", record.source_app);
  number(",\"created_at\":", record.created_at);
  number(",\"is_pinned\":", record.is_pinned);
  number(",\"is_favorite\":", record.is_favorite);
  text(",\"thumb\":", record.thumb);
  number(",\"favorite_group_id\":", record.favorite_group_id);
  out += '}';
  return {};
}

std::expected<void, std::string> serialize_favorite_group(const FavoriteGroupRecord& record, std::string& out) {
  return append_record(record, out);
}

std::expected<void, std::string> serialize_password_summary(const PasswordEntrySummary& record,
                                                            std::string& out) {
  return append_record(record, out);
}

}  // namespace vexlo
