#pragma once
// Keeping the history bounded by age and by count; pinned and favorite entries are always spared.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "storage/database.hpp"

namespace vexlo {

// Sends an event with its payload to every window. Wired to the framework's emitter by the caller.
using EventEmitter = std::function<void(const std::string& name, const nlohmann::json& payload)>;

// Emits "clipboard-cleaned" with a null payload; a failing emitter is ignored.
void emit_clipboard_cleaned(const EventEmitter& emit);

// Deletes unpinned, unfavorited rows created more than retain_days days before now. Takes the
// database lock itself (only around the DELETE). retain_days below 1 turns it off (0, nothing
// touched). When rows went, logs them and emits "clipboard-cleaned". Errors: "数据库错误: {}".
std::expected<std::int64_t, std::string> purge_expired_history(
    std::mutex& db_mutex, Database& db, std::int64_t retain_days, const EventEmitter& emit,
    const std::function<std::int64_t()>& now_ms = {});

// Keeps the first max(max_items, 1) rows in the order pinned, favorite, newest, highest id, and
// deletes the unpinned, unfavorited rows outside them. The caller holds the database lock.
// Returns the deleted ids in the order SQLite reports them.
DbResult<std::vector<std::int64_t>> trim_history_to_max(Database& db, std::int64_t max_items);

// The statement trim_history_to_max runs (?1 = the limit).
extern const std::string_view kTrimHistoryStatement;

}  // namespace vexlo
