#pragma once
// What the preview window shows and which local files it may read. Lock order: preview_cache_lock of
// AppState first, then the preview_state mutex; the database lock is never held with either.
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "media/media_kinds.hpp"
#include "storage/rows.hpp"

namespace vexlo {

struct PreviewState {
  std::optional<HistoryRecord> record;
  std::vector<PreviewFile> files;
  std::optional<std::string> title;
  // Each file's path in full Unicode lower case, to the path as the entry lists it.
  std::map<std::string, std::string> registered_paths;
};

// The listed path that a requested one stands for (compared after full Unicode lower-casing), or none.
// Callers open the listed path, never the requested spelling: on a case-sensitive disk another file
// may answer to that.
std::optional<std::string> registered_original_path(const PreviewState& state, const std::string& path);
bool preview_state_admits(const PreviewState& state, const std::string& path);

}  // namespace vexlo
