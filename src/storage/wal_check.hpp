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

// Whether SQLite's recovery, run on this log now, could bring the file anything it does not hold: false
// when the frames that chain from the log's header (as recovery checks them) end at or below the last
// point a copy-back took whole (every frame its connection saw: the file then holds that state). A log
// cut below that point still holds older copies of pages the file has newer ones of, and recovery would
// put them back over the newer pages; such a log is to be emptied before the connections open again.
// (A copy-back that a reader held short skips every page written after the reader's frame, so the file
// does not hold the state of the frame it reached: only whole copy-backs count.) True when not known.
bool log_adds_to_file(sqlite3* db, const char* schema);
// The same after a read of the file, so that its log is open on this connection.
bool log_adds_to_file(Database& db, const char* schema);

// "PRAGMA <schema>.wal_checkpoint(<mode>)" through this connection, with no look at the log (the caller
// looked): whether it caught up with every frame the connection saw. A copy-back that did is noted
// for log_adds_to_file.
DbResult<bool> copy_log_back(Database& db, const char* schema, std::string_view mode);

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
