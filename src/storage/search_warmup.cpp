#include "storage/search_warmup.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/log.hpp"
#include "storage/search_grams.hpp"

namespace vexlo {

void warm_search_connection(std::mutex& mutex, Database& db, const std::atomic<int>& searches_running,
                            const std::function<bool()>& quitting) {
  SearchGramsWarmth warmth;
  bool widened = false;
  while (!quitting() && searches_running.load() == 0) {
    std::lock_guard lock(mutex);
    if (!db.is_open() || !search_grams_attached(db)) break;
    if (!std::exchange(widened, true)) {
      if (auto wide = widen_grams_cache_to_file(db); !wide)
        write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索缓存预热失败: {}", wide.error()));
    }
    auto more = warm_search_grams_step(db, warmth);
    if (!more) write_log(LogLevel::Warn, fmt::format("[search-grams] 搜索缓存预热失败: {}", more.error()));
    if (!more || !*more) break;
  }
}

void give_back_search_cache(Database& db) {
  if (!db.is_open()) return;
  // The start's warm-up widened the index's cache to its whole file: it goes back to its usual size.
  if (search_grams_attached(db)) (void)usual_grams_cache_size(db);
  (void)db.execute_batch_raw("PRAGMA shrink_memory;");
}

}  // namespace vexlo
