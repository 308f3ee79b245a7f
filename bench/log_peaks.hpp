#pragma once
// The write-ahead logs beside a running program's clipboard.db, watched from outside: the largest
// size each file reached while the watch ran, and whether the program's search index has caught up
// with the history (read through a connection of this process, opened for each look).
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace vexlo::bench {

class LogPeaks {
 public:
  explicit LogPeaks(std::filesystem::path data) : data_(std::move(data)), sampler_([this] { run(); }) {}
  ~LogPeaks() { stop(); }
  void stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
  }
  // "main 12.3 MiB, index 4.0 MiB"
  std::string text() const {
    return fmt::format("main {:.1f} MiB, index {:.1f} MiB", mib(main_peak_.load()), mib(index_peak_.load()));
  }

 private:
  static double mib(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1 << 20); }
  void run() {
    while (!done_) {
      for (auto [name, peak] : {std::pair{"clipboard.db-wal", &main_peak_}, std::pair{"clipboard.db-grams-wal", &index_peak_}}) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(data_ / name, ec);
        if (!ec && size > peak->load()) peak->store(size);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::filesystem::path data_;
  std::atomic<bool> done_ = false;
  std::atomic<std::uintmax_t> main_peak_ = 0, index_peak_ = 0;
  std::thread sampler_;
};

// Whether the index reaches the history's highest id. The connection lives for one look only: an
// idle one would keep the program's logs from starting over.
inline bool index_caught_up(const std::filesystem::path& data) {
  sqlite3* db = nullptr;
  bool caught_up = false;
  if (sqlite3_open_v2((data / "clipboard.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    const std::string attach = "ATTACH DATABASE '" + (data / "clipboard.db-grams").string() + "' AS grams";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db,
                           "SELECT (SELECT indexed_through FROM grams.clipboard_grams_state) >= "
                           "(SELECT COALESCE(MAX(id), 0) FROM clipboard_history)",
                           -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      caught_up = sqlite3_column_int(stmt, 0) == 1;
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  return caught_up;
}

}  // namespace vexlo::bench
