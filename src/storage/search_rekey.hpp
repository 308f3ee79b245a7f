#pragma once
// The search keys of a file written by a version with other readings are made again, in the
// background: the keys are derived data, and a history of many entries would hold up start-up.
// Until a row's keys are made again, searches read its earlier keys.
#include <mutex>

#include "storage/database.hpp"

namespace vexlo {

// The version of the readings and of the form of the keys: raise it whenever either changes, and
// every older file's keys, and its gram index, are made again.
constexpr int kSearchKeysVersion = 2;

// At start-up, after the search index and the gram index's queue exist: when the file's keys are of
// another version, notes every present row as due for new keys and gives the gram index a new
// generation (its bodies hold the keys), both made again by the background work.
DbResult<void> ensure_search_keys_current(Database& db);

// Whether every row's keys are of this version: none is due for new keys. False when it cannot be told.
DbResult<bool> search_keys_current(Database& db);

// One batch of rows due for new keys: read under the lock, keys made without it, written under it
// for the rows whose text did not change meanwhile (a changed row's trigger already wrote keys of
// the present version). False when no row is left.
DbResult<bool> rekey_search_step(Database& db, std::mutex& db_mutex);

}  // namespace vexlo
