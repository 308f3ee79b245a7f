#pragma once
// Whether a write-ahead log still holds what SQLite's index of it (the "-shm" file) says it holds.
//
// Another program may cut the log short while connections are open (a backup or sync tool restoring an
// older copy, a cleaner, a disk tool): SQLite keeps trusting its index, appends the next commit at the
// offset the index names (leaving zeros before it) and a checkpoint then copies those zeros into the
// database file. So every copy-back the program makes looks first: the log's header with the index's
// salts, its length for the frames the index names, and the frames the copy would read (salts and
// checksums, as SQLite's own recovery checks them). A log found damaged is never copied back: every
// connection of the file is closed without copying and opened again, and SQLite's recovery keeps the
// frames that are still valid.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/database.hpp"

namespace vexlo {

enum class LogHealth {
  Sound,    // the log holds every frame its index names (or there is no log to copy)
  Damaged,  // it does not: copying it back would write pages no valid frame holds
  Unknown,  // it changed while it was read (a commit started it over): look again later
};

enum class LogCheckDepth {
  Header,   // the header with the index's salts, and the length for the frames the index names
  Uncopied, // and every frame not yet copied back into the database file
  Whole,    // and every frame the index names (after a read failed, a reader may have met any of them)
};

struct LogCheck {
  LogHealth health = LogHealth::Sound;
  std::string problem;  // what is wrong, for the log line
  std::uint32_t frames = 0;  // frames the index names
  std::uint32_t copied = 0;  // of them, frames already copied back
  // Damaged, and not the log the index names at all (no header, or another log's: an older copy put
  // back): none of its frames are this file's, so recovery must not apply them.
  bool foreign = false;
  // Sound as the connection reads it, but its file is gone (removed while open, as Linux allows): a
  // connection opened now would start another log beside it.
  bool removed = false;
};

// Looks at the log of one file of the connection ("main", or an attached schema such as "grams") as
// this connection sees it. A connection that has not read the file yet has not opened its log: then
// there is nothing it could copy back, and the answer is Sound with no frames.
LogCheck check_write_ahead_log(sqlite3* db, const char* schema, LogCheckDepth depth);
// The same after a read of the file, so that the log a copy-back through this connection would read
// is open and looked at.
LogCheck check_write_ahead_log(Database& db, const char* schema, LogCheckDepth depth);

// "PRAGMA <schema>.wal_checkpoint(<mode>)" for every file of the connection whose log is sound; a
// damaged one copies nothing and, when `report`, is logged and reported (take_log_damage_report). The
// first error: "数据库错误: …".
DbResult<void> checkpoint_checked(Database& db, std::string_view mode, bool report = true);

// A damaged log met outside the upkeep (the exit's or the clean-up's copy-back): the upkeep then
// reopens the connections.
void report_log_damage();
bool take_log_damage_report();

// The log file of one file of the connection; empty when the file has no name.
std::string write_ahead_log_path(sqlite3* db, const char* schema);

// The WARN line of a damaged log: the log file and what is wrong with it.
void log_damaged_log(sqlite3* db, const char* schema, const LogCheck& check);

}  // namespace vexlo
