#pragma once
// Error texts and the JSON form of note, folder and snippet rows, shared by the notes commands.
#include <expected>
#include <string>
#include <string_view>

#include "core/ui_records.hpp"
#include "storage/rows.hpp"

namespace vexlo::notes_detail {

inline constexpr std::string_view kInvalidId = "条目 id 无效";

inline std::string business(std::string_view text) { return "BusinessError: " + std::string(text); }
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Notes and snippets share their row shape: id, the parent key, title, content and the two times.
template <class Row>
OrderedJson titled_row_json(const Row& row, std::string_view parent_key, std::optional<std::int64_t> parent) {
  OrderedJson out;
  out["id"] = row.id;
  write_json_opt_i64_field(out, parent_key, parent);
  out["title"] = row.title;
  out["content"] = row.content;
  out["created_at"] = row.created_at;
  out["updated_at"] = row.updated_at;
  return out;
}

inline OrderedJson note_json(const NoteRecord& note) { return titled_row_json(note, "folder_id", note.folder_id); }
inline OrderedJson snippet_json(const SnippetRecord& snippet) {
  return titled_row_json(snippet, "group_id", snippet.group_id);
}

// Every row of a query without parameters, mapped and written as one JSON array.
template <class Mapper, class Writer>
std::expected<OrderedJson, std::string> query_json_array(Database& db, std::string_view sql, Mapper&& map,
                                                         Writer&& write) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return fail(stmt.error());
  auto rows = collect_rows(*stmt, map);
  if (!rows) return fail(rows.error());
  OrderedJson out = OrderedJson::array();
  for (const auto& row : *rows) out.push_back(write(row));
  return out;
}

}  // namespace vexlo::notes_detail
