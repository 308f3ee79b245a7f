#pragma once
// What the preview window shows and which local files it may read. Lock order: preview_cache_lock of
// AppState first, then the preview_state mutex; the database lock is never held with either.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/media_kinds.hpp"
#include "storage/rows.hpp"

namespace vexlo {

struct PreviewState {
  std::optional<HistoryRecord> record;
  std::vector<PreviewFile> files;
  std::optional<std::string> title;
  std::set<std::string> registered_paths;  // each file's path in full Unicode lower case
};

// Whether the state admits the path (compared after full Unicode lower-casing).
bool preview_state_admits(const PreviewState& state, const std::string& path);

}  // namespace vexlo
