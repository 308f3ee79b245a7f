#include "notes/snippet_commands.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/state.hpp"
#include "notes/notes_json.hpp"
#include "storage/rows.hpp"
#include "util/text.hpp"

namespace vexlo::snippet_commands {

namespace {

using namespace notes_detail;

constexpr std::string_view kGroupMissing = "分组不存在或已被删除";

}  // namespace

CommandResult get_snippet_groups(const CommandContext& context, const CommandArgs&) {
  auto state = context.app.state<AppState>();
  auto groups = list_snippet_groups(*state->db.lock());
  if (!groups) return fail(groups.error());
  OrderedJson out = OrderedJson::array();
  for (const auto& group : *groups) out.push_back(OrderedJson{{"id", group.id}, {"name", group.name}});
  return out;
}

CommandResult save_snippet_group(const CommandContext& context, const CommandArgs& args) {
  const auto& input = args.record<SnippetGroupInput>("input");
  auto state = context.app.state<AppState>();
  auto db = state->db.lock();
  const std::string name = trim_white_space(input.name);
  if (name.empty()) return fail(business("分组名称不能为空"));
  {
    auto stmt = db->prepare_cached("SELECT id FROM snippet_groups WHERE name = ?1 AND id != ?2");
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all(name, input.id.value_or(-1)); !bound) return fail(bound.error());
    auto taken = stmt->step();
    stmt->reset();
    if (!taken) return fail(taken.error());
    if (*taken) return fail(business(fmt::format("分组\"{}\"已存在", name)));
  }
  if (input.id) {
    auto changed = db->execute("UPDATE snippet_groups SET name = ?1 WHERE id = ?2", name, *input.id);
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(business(kGroupMissing));
  } else if (auto done = db->execute("INSERT INTO snippet_groups (name, created_at) VALUES (?1, ?2)", name, now_unix_ms());
             !done) {
    return fail(done.error());
  }
  return OrderedJson(nullptr);
}

CommandResult delete_snippet_group(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t id = args.i64("id");
  if (id <= 0) return fail(std::string(kInvalidId));
  auto state = context.app.state<AppState>();
  auto db = state->db.lock();
  auto tx = begin_transaction(*db);
  if (!tx) return fail(format_db_error(tx.error()));
  // The group's snippets stay, ungrouped, with their updated_at (and so their place) unchanged.
  if (auto done = db->execute("UPDATE snippets SET group_id = NULL WHERE group_id = ?1", id); !done)
    return fail(done.error());
  if (auto done = db->execute("DELETE FROM snippet_groups WHERE id = ?1", id); !done) return fail(done.error());
  if (auto committed = tx->commit(); !committed) return fail(format_db_error(committed.error()));
  return OrderedJson(nullptr);
}

CommandResult get_snippets(const CommandContext& context, const CommandArgs&) {
  auto state = context.app.state<AppState>();
  return query_json_array(*state->db.lock(), "SELECT * FROM snippets ORDER BY updated_at DESC, id DESC",
                          map_snippet_row, snippet_json);
}

CommandResult save_snippet(const CommandContext& context, const CommandArgs& args) {
  const auto& input = args.record<SnippetInput>("input");
  auto state = context.app.state<AppState>();
  auto db = state->db.lock();
  if (auto exists = ensure_referenced_row_exists(*db, ReferencedTable::SnippetGroups, input.group_id, "分组"); !exists)
    return fail(exists.error());
  if (trim_white_space(input.content).empty()) return fail(business("常用语内容不能为空"));
  const std::string title = trim_white_space(input.title);
  const std::int64_t now = now_unix_ms();
  if (input.id) {
    auto changed = db->execute(
        "UPDATE snippets SET group_id = ?1, title = ?2, content = ?3, updated_at = ?4 WHERE id = ?5", input.group_id,
        title, input.content, now, *input.id);
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(business("常用语不存在或已被删除"));
  } else if (auto done = db->execute(
                 "INSERT INTO snippets (group_id, title, content, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4)",
                 input.group_id, title, input.content, now);
             !done) {
    return fail(done.error());
  }
  return OrderedJson(nullptr);
}

CommandResult delete_snippet(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t id = args.i64("id");
  if (id <= 0) return fail(std::string(kInvalidId));
  auto state = context.app.state<AppState>();
  auto deleted = state->db.lock()->execute("DELETE FROM snippets WHERE id = ?1", id);
  if (!deleted) return fail(deleted.error());
  return OrderedJson(*deleted > 0);
}

}  // namespace vexlo::snippet_commands
