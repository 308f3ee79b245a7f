#pragma once
// Pruning of the preview-cache folder, where the preview window writes "剪贴板图片-…" files.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace vexlo {

inline constexpr std::string_view kPreviewCacheFolder = "preview-cache";
inline constexpr std::string_view kPreviewCacheFilePrefix = "剪贴板图片-";

struct PreviewCacheAccess {
  std::filesystem::path dir;             // the preview-cache folder of the data folder
  std::mutex* cache_lock = nullptr;      // serialises writes into the folder and pruning
  std::mutex* preview_state_lock = nullptr;  // the preview state's mutex, taken after cache_lock
  // Whether the open preview may serve this path (its full path, fully lower-cased); called while
  // both locks are held.
  std::function<bool(const std::string& lowered_path)> is_registered;
};

// Removes cache files not in use that are an hour old or more (any age not in the future with
// force), and further ones oldest first while all cache files together exceed 64 MiB. Folders,
// links and files without the prefix are never touched. Returns the bytes freed; never fails.
std::uint64_t prune_preview_cache(const PreviewCacheAccess& cache, bool force);
std::uint64_t prune_preview_cache(const PreviewCacheAccess& cache, bool force, std::filesystem::file_time_type now);

}  // namespace vexlo
