/*
 * Deletes old preview images from a folder and works to bring the folder's total size down to a
 * cap. One pass collects the matching files, sorts them by modification time and walks them from
 * the oldest, removing those that are idle too long or that the cap forces out. Files the open
 * preview may serve count towards the total but are skipped.
 */
#include "storage/preview_cache.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "util/path_text.hpp"
#include "util/text_case.hpp"

namespace vexlo {

namespace {

constexpr std::uint64_t kMaxCacheBytes = 67'108'864;
constexpr auto kMaxIdleAge = std::chrono::seconds(3600);

struct CacheFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::filesystem::file_time_type modified;
  bool in_use = false;
};

std::optional<CacheFile> read_entry(const std::filesystem::directory_entry& entry, const PreviewCacheAccess& cache) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a regular file is left out here.
  auto status = entry.symlink_status(ec);
  if (ec || status.type() != std::filesystem::file_type::regular) return std::nullopt;
  std::string name = path_to_utf8(entry.path().filename());
  if (!is_valid_utf8(name) || !name.starts_with(kPreviewCacheFilePrefix)) return std::nullopt;
  CacheFile file;
  file.path = entry.path();
  file.size = entry.file_size(ec);
  if (ec) return std::nullopt;
  file.modified = entry.last_write_time(ec);
  if (ec) return std::nullopt;
  file.in_use = cache.is_registered && cache.is_registered(unicode_lower(path_to_utf8(file.path)));
  return file;
}

}  // namespace

std::uint64_t prune_preview_cache(const PreviewCacheAccess& cache, bool force) {
  return prune_preview_cache(cache, force, std::filesystem::file_time_type::clock::now());
}

std::uint64_t prune_preview_cache(const PreviewCacheAccess& cache, bool force, std::filesystem::file_time_type now) {
  std::unique_lock<std::mutex> cache_guard;
  std::unique_lock<std::mutex> state_guard;
  if (cache.cache_lock) cache_guard = std::unique_lock(*cache.cache_lock);
  if (cache.preview_state_lock) state_guard = std::unique_lock(*cache.preview_state_lock);

  std::error_code ec;
  std::filesystem::directory_iterator it(cache.dir, ec);
  if (ec) return 0;
  std::vector<CacheFile> files;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto file = read_entry(*it, cache)) files.push_back(std::move(*file));
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const CacheFile& a, const CacheFile& b) { return a.modified < b.modified; });

  std::uint64_t total = 0;
  for (const CacheFile& f : files) total += f.size;
  std::uint64_t freed = 0;
  for (const CacheFile& f : files) {
    if (f.in_use) continue;
    // A file dated in the future does not count as expired, even with force; only the size cap can
    // remove it.
    bool expired = (force || now - f.modified >= kMaxIdleAge) && f.modified <= now;
    // Unexpired files of 40, 20 and 10 MiB, oldest first, make 70 and exceed 64; removing the
    // first leaves 30, so the newer two stay.
    if (!expired && total <= kMaxCacheBytes) continue;
    std::error_code rm;
    // A file that could not be removed stays in the total, so the walk goes on to newer ones to
    // get below the cap.
    if (!std::filesystem::remove(f.path, rm) || rm) continue;
    freed += f.size;
    total = total > f.size ? total - f.size : 0;
  }
  return freed;
}

}  // namespace vexlo
