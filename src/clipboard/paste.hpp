#pragma once
// The paste engine: choose the target window, resolve the entry's full content, re-check the paths
// of a files entry, write the clipboard, get the panel out of the way, refocus the target and type
// Ctrl+V into it.
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "storage/database.hpp"

namespace vexlo {

// Held for a whole clipboard write made on the user's behalf and the key presses after it.
std::mutex& paste_lock();

std::expected<void, std::string> paste_content_to_target(const fw::AppHandle& app, const std::string& content,
                                                         const std::optional<std::string>& content_type,
                                                         std::optional<std::int64_t> record_id, bool sensitive);

// The stored full image for an image entry given by its record id; otherwise the content as given.
// The caller holds the database lock.
std::expected<std::string, std::string> resolve_full_image_content(Database& db, const std::string& content,
                                                                   const std::optional<std::string>& content_type,
                                                                   std::optional<std::int64_t> record_id);

struct FilesPruneOutcome {
  std::optional<std::string> replacement;  // the entry with only the paths that still exist
  bool removed = false;                    // no path exists: the entry must not be written
  bool kept = false;                       // the row was spared: pinned or favorite and protected
};
// Drops vanished paths from a files entry and its row; emits "clipboard-cleaned" when the row changed.
std::expected<FilesPruneOutcome, std::string> prune_missing_item_files(const fw::AppHandle& app,
                                                                       const std::string& content);
// The user-facing text of a pruning that left nothing to write.
std::string files_removed_message(const FilesPruneOutcome& outcome);

// The content to write for an entry as the UI holds it: the full stored image, and for a files entry
// only the paths that still exist. Takes the database lock itself.
std::expected<std::string, std::string> prepare_entry_content(const fw::AppHandle& app, const std::string& content,
                                                              const std::optional<std::string>& content_type,
                                                              std::optional<std::int64_t> record_id);

// Deletes every row with the content's hash. The caller holds the database lock.
DbResult<void> delete_history_by_hash(Database& db, const std::string& content);

// Types Ctrl+V with the Shift, Alt and Windows keys the user holds let go for it and pressed again after
// it (their logical state is the user's again); true when every event was accepted.
bool send_ctrl_v();
bool is_preview_window_focused(const fw::AppHandle& app);

}  // namespace vexlo
