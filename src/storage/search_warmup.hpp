#pragma once
// The search connection's page cache at a start and after searches: filled on a thread of its own as
// soon as the connection opens, so that the first search reads from memory, and given back by the
// upkeep once searches have paused.
#include <atomic>
#include <functional>
#include <mutex>

#include "storage/database.hpp"

namespace vexlo {

// Fills the search connection's page cache from the index's file, half a megabyte at a time under the
// connection's lock (the grams, which every search reads, then the signatures' slices until the cache
// is nearly full), and stops as soon as a search waits or the program quits. Run on a thread of its own
// as soon as the connection opens: the first search after a start otherwise read each page from the
// file, several times as long as the next search. A search that comes meanwhile goes first after the
// step under way, and reads what is left itself.
void warm_search_connection(std::mutex& mutex, Database& db, const std::atomic<int>& searches_running,
                            const std::function<bool()>& quitting);

// The cache the warm-up and the searches filled goes back to its usual size and to the system. The
// caller holds the connection's lock.
void give_back_search_cache(Database& db);

}  // namespace vexlo
