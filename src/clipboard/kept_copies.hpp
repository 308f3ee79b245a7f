#pragma once
// Copies the history's file cannot take when they are made (another program holds its write lock or
// the whole file, or the connections are opening again after another program cut its log) wait in
// memory, in the order they were made and with their times, and are written as soon as the file takes
// writes again, by the same rules as when made: a duplicate moves its row up, the history is trimmed to
// its limit, and retention goes by the copy's time. What waits is bounded by the history's limit and
// kKeptCopiesMaxBytes: past them the oldest is let go, with a WARN.
#include <chrono>
#include <cstddef>

#include "core/kept_copies.hpp"
#include "framework/app.hpp"

namespace vexlo {

inline constexpr std::size_t kKeptCopiesMaxBytes = std::size_t{64} << 20;

// A copy just made: written now when none waits before it and the file takes it, kept otherwise (the
// user is told once while the file takes no writes).
void record_or_keep(const fw::AppHandle& app, KeptCopy copy);
// Writes the waiting copies, oldest first, until one cannot be written: true when none is left.
bool write_kept_copies(const fw::AppHandle& app);
// A quit: the waiting copies are tried until `within` has passed; what is left is counted in the log.
void write_kept_copies_before_quit(const fw::AppHandle& app, std::chrono::milliseconds within);

}  // namespace vexlo
