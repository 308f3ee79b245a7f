#pragma once
// The search connection's page cache at a start and after searches: filled on a thread of its own as
// soon as the connection opens, so that the first search reads from memory, and given back by the
// upkeep once searches have paused.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "storage/database.hpp"

namespace vexlo {

// Fills the search connection's page cache, a quarter of a megabyte at a time under the connection's
// lock, once `prepare_searches` has compiled the statements searches run: from the index's file the grams,
// which every search reads, then the newest rows of the history (the rows a search tests first, with their
// search keys), then the signatures' slices until the cache holds what the index's file would; it stops as
// soon as a search waits or the program quits. Run on a thread of its own as soon as the connection opens:
// the first search after a start otherwise read each page from the file, several times as long as the next
// search. A search that comes meanwhile goes first after the step under way, and reads what is left itself.
// Once done, it holds each file's part of the cache at the pages it read until the first search is done
// (restore_held_cache_sizes), so that this search reads what was left out into slots already touched, not
// fresh memory. Then, until the first search and for `keep_rows_for`, it reads the rows again after another
// connection's commit (which makes SQLite drop what this connection cached of the file).
void warm_search_connection(std::mutex& mutex, Database& db, const std::atomic<int>& searches_running,
                            const std::atomic<std::uint64_t>& searches_done, const std::function<bool()>& quitting,
                            std::chrono::milliseconds keep_rows_for,
                            const std::function<void(Database&)>& prepare_searches = {});
// How long the program keeps the rows warm after its start's warm-up: less than the 10 s after its
// first round at which the upkeep gives the cache back when no search came.
constexpr std::chrono::milliseconds kKeepSearchRowsWarmFor(8'000);

// After the warm-up the connection's caches are held at the pages it read until the first search is
// done: that search calls this (holding the connection's lock) to set them back to their sizes.
void restore_held_cache_sizes(Database& db);

// The cache the warm-up and the searches filled goes back to its usual size and to the system. The
// caller holds the connection's lock.
void give_back_search_cache(Database& db);

}  // namespace vexlo
