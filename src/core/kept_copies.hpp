#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace vexlo {

// A copy the history's file could not take when it was made, as the capture read it.
struct KeptCopy {
  std::string content;
  std::string content_type;
  std::optional<std::string> thumb;
  bool thumb_later = false;
  std::int64_t made_at = 0;  // Unix ms: the row's time once it is written
};

// Copies waiting for the history's file to take writes again (another program holds its write lock or
// the whole file, or its connections are opening again after a cut log), oldest first.
struct KeptCopies {
  // Held by whoever records a copy or writes the waiting ones, so that rows are written in the order
  // the copies were made. Taken before the database lock.
  std::mutex recording;
  std::deque<KeptCopy> copies;  // under `recording`
  std::size_t bytes = 0;        // of their contents and thumbnails, under `recording`
  std::size_t let_go = 0;       // the oldest let go past the bounds since the file last took writes
  // How many wait, read without the lock.
  std::atomic<std::size_t> waiting{0};
};

}  // namespace vexlo
