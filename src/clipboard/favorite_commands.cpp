/*
 * Marks history entries as favorites and sorts them into named groups kept in the same database.
 * Each command checks its arguments, takes the database lock and holds it until it returns, so its
 * checks, writes and final reads see no other holder's change in between. Two columns of
 * clipboard_history carry the state: is_favorite and favorite_group_id. Only a favorite may be
 * given a group, a lost favorite mark clears it, and deleting a group releases its entries first.
 * Group counts are computed by a join at each read, not stored.
 */
#include "clipboard/favorite_commands.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/state.hpp"
#include "storage/rows.hpp"
#include "util/text.hpp"

namespace vexlo::clipboard_commands {

namespace {

// Marks a refusal by a rule, such as a taken name, with a prefix; database errors and the
// invalid-id message go out without it.
std::string business(std::string_view text) { return "BusinessError: " + std::string(text); }

bool invalid_id(std::int64_t id) { return id <= 0; }
constexpr std::string_view kInvalidId = "条目 id 无效";
constexpr std::string_view kGroupMissing = "分类不存在或已被删除";

OrderedJson group_json(const FavoriteGroupRecord& group) {
  OrderedJson out;
  to_json(out, group);
  return out;
}

// Whether the statement gives a row (its first column is not read).
DbResult<bool> has_row(Database& db, std::string_view sql, std::int64_t id) {
  auto stmt = db.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(id); !bound) return std::unexpected(bound.error());
  // The outcome is taken before the reset, which ends the read so that the cached statement is not
  // left standing on a row.
  auto row = stmt->step();
  stmt->reset();
  return row;
}

}  // namespace

// Flips the mark in SQL (1 becomes 0, anything else becomes 1) and answers with the entry as it
// then stands, or with null when no row has the id.
CommandResult toggle_favorite_item(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t id = args.i64("id");
  if (invalid_id(id)) return std::unexpected(std::string(kInvalidId));
  auto state = context.app.state<AppState>();
  auto db = state->db.lock();
  if (auto done = db->execute(
          "UPDATE clipboard_history SET is_favorite = CASE WHEN is_favorite = 1 THEN 0 ELSE 1 END WHERE id = ?1", id);
      !done)
    return std::unexpected(done.error());
  // Read after the flip, because only the new value tells whether the group must be cleared.
  auto record = get_history_record(*db, id);
  if (!record) return std::unexpected(record.error());
  // An entry that stops being a favorite leaves its group.
  if (*record && (*record)->is_favorite == 0)
    (void)db->execute("UPDATE clipboard_history SET favorite_group_id = NULL WHERE id = ?1", id);
  // Read again so that the answer shows the cleared group rather than the one read before.
  record = get_history_record(*db, id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return OrderedJson(nullptr);
  OrderedJson out;
  to_json(out, use_thumb_as_image_content(std::move(**record)));
  return out;
}

// Without a groupId the group checks are skipped and the empty value goes to the update as it is.
// A missing entry, an entry that is no favorite and an unknown group are refused before anything
// is written.
CommandResult set_favorite_category(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t record_id = args.i64("recordId");
  const std::optional<std::int64_t> group_id = args.opt_i64("groupId");
  if (invalid_id(record_id) || (group_id && invalid_id(*group_id))) return std::unexpected(std::string(kInvalidId));
  auto state = context.app.state<AppState>();
  auto db = state->db.lock();
  auto record = get_history_record(*db, record_id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(business("条目不存在或已被删除"));
  if ((*record)->is_favorite != 1) return std::unexpected(business("仅收藏条目支持设置分类"));
  if (group_id) {
    // The lock is held from this check to the update, so no other holder of it can delete the
    // group in between.
    auto exists = has_row(*db, "SELECT id FROM favorite_groups WHERE id = ?1", *group_id);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return std::unexpected(business(kGroupMissing));
  }
  if (auto done = db->execute("UPDATE clipboard_history SET favorite_group_id = ?1 WHERE id = ?2", group_id, record_id);
      !done)
    return std::unexpected(done.error());
  return OrderedJson(nullptr);
}

// Creates a group when the input has no id and renames the group of that id otherwise; both answer
// with the group and its count of entries.
CommandResult save_favorite_group(const CommandContext& context, const CommandArgs& args) {
  const auto& input = args.record<SaveFavoriteGroupInput>("input");
  auto state = context.app.state<AppState>();
  auto db = state->db.lock();
  // Trimmed before the checks, so that " Work " collides with "Work" and a name of blanks alone
  // counts as empty.
  const std::string name = trim_white_space(input.name);
  if (name.empty()) return std::unexpected(business("分类名称不能为空"));
  {
    // The group's own id is left out, so saving a group under its present name is no conflict. A
    // new group passes -1, which leaves out no group numbered from 1 up.
    auto stmt = db->prepare_cached("SELECT id FROM favorite_groups WHERE name = ?1 AND id != ?2");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind_all(name, input.id.value_or(-1)); !bound) return std::unexpected(bound.error());
    auto taken = stmt->step();
    stmt->reset();
    if (!taken) return std::unexpected(taken.error());
    if (*taken) return std::unexpected(business(fmt::format("分类\"{}\"已存在", name)));
  }
  if (!input.id) {
    if (auto done = db->execute("INSERT INTO favorite_groups (name, created_at) VALUES (?1, ?2)", name, now_unix_ms());
        !done)
      return std::unexpected(done.error());
    // The row id must be read under the same lock as the insert, before another insert on this
    // connection changes it. The count is 0 because no entry has been put in the new group yet.
    return group_json(FavoriteGroupRecord{db->last_insert_rowid(), name, 0});
  }
  auto changed = db->execute("UPDATE favorite_groups SET name = ?1 WHERE id = ?2", name, *input.id);
  if (!changed) return std::unexpected(changed.error());
  // No row changed means that no group has this id; existence is tested by the update itself, not
  // by a query before it.
  if (*changed == 0) return std::unexpected(business(kGroupMissing));
  // The left join keeps a group without favorites: its one row has a NULL c.id, which COUNT skips,
  // giving 0.
  auto stmt = db->prepare_cached(
      "SELECT g.id, g.name, COUNT(c.id) FROM favorite_groups g\n"
      "LEFT JOIN clipboard_history c ON c.favorite_group_id = g.id AND c.is_favorite = 1\n"
      "WHERE g.id = ?1 GROUP BY g.id");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(*input.id); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(format_db_error("Query returned no rows"));
  // Maps the row the statement stands on, so it has to come before the reset.
  auto group = map_favorite_group_row(*stmt);
  stmt->reset();
  if (!group) return std::unexpected(group.error());
  return group_json(*group);
}

CommandResult delete_favorite_group(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t id = args.i64("id");
  if (invalid_id(id)) return std::unexpected(std::string(kInvalidId));
  auto state = context.app.state<AppState>();
  auto db = state->db.lock();
  // Both writes go in one transaction: a failure of the second must not leave the entries
  // ungrouped while the group still exists.
  auto tx = begin_transaction(*db);
  if (!tx) return std::unexpected(format_db_error(tx.error()));
  // Entries are released before the group goes, so none points at a deleted group. An id without a
  // group changes nothing and still succeeds.
  if (auto done = db->execute("UPDATE clipboard_history SET favorite_group_id = NULL WHERE favorite_group_id = ?1", id);
      !done) {
    finish_transaction(*tx);
    return std::unexpected(done.error());
  }
  if (auto done = db->execute("DELETE FROM favorite_groups WHERE id = ?1", id); !done) {
    finish_transaction(*tx);
    return std::unexpected(done.error());
  }
  if (auto committed = tx->commit(); !committed) return std::unexpected(format_db_error(committed.error()));
  return OrderedJson(nullptr);
}

// Lists the groups oldest first, with the id deciding between equal creation times; groups without
// favorites appear with count 0, and no groups give an empty array.
CommandResult get_favorite_groups(const CommandContext& context, const CommandArgs&) {
  auto state = context.app.state<AppState>();
  auto db = state->db.lock();
  auto stmt = db->prepare_cached(
      "SELECT g.id, g.name, COUNT(c.id) AS count\n"
      "FROM favorite_groups g\n"
      "LEFT JOIN clipboard_history c ON c.favorite_group_id = g.id AND c.is_favorite = 1\n"
      "GROUP BY g.id ORDER BY g.created_at ASC, g.id ASC");
  if (!stmt) return std::unexpected(stmt.error());
  auto groups = collect_rows(*stmt, map_favorite_group_row);
  if (!groups) return std::unexpected(groups.error());
  OrderedJson out = OrderedJson::array();
  for (const auto& group : *groups) out.push_back(group_json(group));
  return out;
}

}  // namespace vexlo::clipboard_commands
