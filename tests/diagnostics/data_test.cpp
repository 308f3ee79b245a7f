/*
 * Runs the storage commands against a test application with its own data folder and database, then
 * checks the JSON they return, the files left on disk and the rows left in the tables. The helper
 * call invokes a command body directly through its registered spec, and fill_every_table seeds the
 * rows that the usage and wipe tests count. Each test seeds state first, runs the command, and
 * only then looks at files, rows and events, because the commands work on shared application
 * state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "core/clock.hpp"
#include "app/command_table.hpp"
#include "clipboard/mouse_hook.hpp"
#include "diagnostics/data_usage.hpp"
#include "diagnostics/diagnostics_fixture.hpp"
#include "diagnostics/storage_cleanup.hpp"
#include "platform/sim/machine.hpp"
#include "util/text.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;

// Builds the arguments from the spec alone, so the body sees a call from "main" with no values
// supplied. The name has to be registered, because the spec is dereferenced to build them.
CommandResult call(const fw::AppHandle& app, std::string_view name,
                   CommandResult (*body)(const CommandContext&, const CommandArgs&)) {
  const CommandSpec* signature = find_command_spec(name);
  EXPECT_NE(signature, nullptr);
  return body(CommandContext{app, "main"}, CommandArgs(*signature));
}

// The error_code overload does not throw, so a missing or unreadable file simply measures 0.
std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  auto s = fs::file_size(p, ec);
  return ec ? 0 : s;
}

// Needs a fresh database: group_id and folder_id are written as 1, which fits only if the parent
// rows are the first in their tables. History and notes get two rows and the other tables one.
void fill_every_table(Database& db) {
  test::exec(db,
             "INSERT INTO clipboard_history (content, content_type, created_at) VALUES ('a', 'text', 1), ('b', 'text', 2);"
             "INSERT INTO snippet_groups (name, created_at) VALUES ('g', 1);"
             "INSERT INTO snippets (group_id, title, content, created_at, updated_at) VALUES (1, 't', 'c', 1, 1);"
             "INSERT INTO note_folders (name, created_at) VALUES ('f', 1);"
             "INSERT INTO notes (folder_id, content, created_at, updated_at) VALUES (1, 'n', 1, 1), (1, 'm', 1, 1);"
             "INSERT INTO note_images (name, mime, bytes, created_at) VALUES ('i.png', 'image/png', zeroblob(1234), 1);"
             "INSERT INTO favorite_groups (name, created_at) VALUES ('fav', 1);"
             "INSERT INTO password_entries (title, username, password, notes, created_at, updated_at) "
             "VALUES ('p', x'00', x'00', x'00', 1, 1);");
}

// A full wipe must leave these tables empty. fill_every_table puts at least one row into each, so
// a table that the wipe skips shows up as a non-zero count.
const char* kUserTables[] = {"clipboard_history", "snippets",        "snippet_groups",  "notes",
                             "note_folders",      "note_images",     "favorite_groups", "password_entries"};

using DataUsageTest = test::DiagnosticsApp;

TEST_F(DataUsageTest, SizesAndCountsOfTheDataFolder) {
  fill_every_table(db());
  test::write_bytes(state().settings_path, 10);
  test::write_bytes(state().logs_dir / "app-2026-12-01.log", 100);
  test::write_bytes(state().logs_dir / "notes.txt", 20);
  test::write_bytes(state().logs_dir / "sub" / "inner.log", 500);  // folders add nothing

  auto usage = call(handle_, "get_data_usage", diagnostics_commands::get_data_usage);
  ASSERT_TRUE(usage) << usage.error();
  const auto& u = *usage;
  EXPECT_EQ(u["dataDir"], dir_.path().string());
  EXPECT_EQ(u["files"]["settings"], 10);
  // 100 + 20 = 120: the text file counts as well as the log, while the 500 bytes one level down do
  // not.
  EXPECT_EQ(u["files"]["logs"], 120);
  // This is the size of the blob inserted into note_images; no media file was written to the
  // folder.
  EXPECT_EQ(u["files"]["noteMedia"], 1234);
  // The search index's file counts with the database's.
  std::filesystem::path index = state().db_path;
  index += "-grams";
  ASSERT_TRUE(std::filesystem::exists(index));
  EXPECT_EQ(u["files"]["db"], size_of(state().db_path) + size_of(index));
  std::uint64_t sum = 0;
  // noteMedia is left out of the sum, since those bytes already sit inside the database file and
  // would count twice.
  for (const char* k : {"db", "wal", "shm", "settings", "logs"}) sum += u["files"][k].get<std::uint64_t>();
  EXPECT_EQ(u["totalBytes"], sum);
  // Comparing the dumped text pins the order of the keys as well as the numbers.
  EXPECT_EQ(u["counts"].dump(), R"({"history":2,"snippets":1,"groups":1,"notes":2,"passwords":1})");

  fs::remove_all(state().logs_dir);
  auto without_logs = call(handle_, "get_data_usage", diagnostics_commands::get_data_usage);
  ASSERT_TRUE(without_logs);
  // A missing log folder has to read as 0 bytes and must not fail the command.
  EXPECT_EQ((*without_logs)["files"]["logs"], 0);
}

TEST_F(DataUsageTest, OverviewSplitsTheHistoryByKindAndAge) {
  const std::int64_t today = 1'000'000'000'000;
  const std::int64_t day = 86'400'000;
  // The address begins after 201 other characters, and this row is one of the two expected under
  // text, not under link.
  std::string long_link = std::string(201, 'x') + "https://late.example";
  // The two trailing arguments set pinned and favorite, in that order: over all rows they add up
  // to 1 and 2, the totals expected below.
  test::insert_history(db(), "plain", "text", today + 5, 1, 1);
  // A leading tab and an upper-case scheme must not keep this row from being the one link.
  test::insert_history(db(), "\tHTTPS://Example.com", "text", today - day);
  test::insert_history(db(), long_link, "text", today - 6 * day);
  // Exactly seven days back is outside the week, while six days back is inside. weekAdded is
  // therefore 4: today + 5 ms, one day back, six days back and the file row at today itself.
  test::insert_history(db(), "data:image/png;base64,AA", "image", today - 7 * day, 0, 1);
  // File rows are sorted by the extension inside their JSON, whatever its case: .MP4 is the video,
  // .flac the audio, and .png joins the data URL to make two images.
  test::insert_history(db(), R"({"paths":["C:\\v\\Clip.MP4"],"cut":false})", "files", today);
  test::insert_history(db(), R"({"paths":["C:\\a\\song.flac"],"cut":false})", "files", today - 10 * day);
  test::insert_history(db(), R"({"paths":["C:\\p\\pic.png"],"cut":false})", "files", today - 10 * day);
  test::insert_history(db(), R"({"paths":["C:\\d\\doc.pdf"],"cut":false})", "files", today - 10 * day);
  // Content that is not JSON still counts, under file next to the PDF, so the kinds add up to the
  // total of 9.
  test::insert_history(db(), "not json", "files", today - 10 * day);

  auto overview = clipboard_overview(state(), today);
  ASSERT_TRUE(overview) << overview.error();
  EXPECT_EQ(overview->dump(),
            R"({"total":9,"byType":{"text":2,"link":1,"image":2,"video":1,"audio":1,"file":2},)"
            R"("favorite":2,"pinned":1,"todayAdded":2,"weekAdded":4})");

  // SUM over no rows is NULL in SQL, so an empty table checks that the figures still come out as
  // 0.
  test::exec(db(), "DELETE FROM clipboard_history");
  auto empty = clipboard_overview(state(), today);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(),
            R"({"total":0,"byType":{"text":0,"link":0,"image":0,"video":0,"audio":0,"file":0},)"
            R"("favorite":0,"pinned":0,"todayAdded":0,"weekAdded":0})");
  EXPECT_EQ(build_extension_glob_clauses({"mp4", "ts"}, "E"), (std::vector<std::string>{"E GLOB '*.mp4'", "E GLOB '*.ts'"}));
}

// With the zone set to UTC, midnight is a whole multiple of 86,400,000 ms since the epoch, and the
// current time must lie less than one day after it.
TEST(LocalMidnight, IsTodaysStartInTheLocalZone) {
  const char* saved = std::getenv("TZ");
  // Copied because a later setenv may invalidate the pointer that getenv returned; afterwards
  // saved is only tested for null.
  std::string old = saved ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::int64_t now = now_unix_ms();
  std::int64_t start = local_today_start_ms();
  EXPECT_EQ(start % 86'400'000, 0);
  EXPECT_LE(start, now);
  EXPECT_GT(start + 86'400'000, now);
  // The checks above are EXPECTs, so this restore is reached even when one fails. A TZ that was
  // unset is removed again and not left empty, since the two can mean different zones.
  if (saved) ::setenv("TZ", old.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

using CleanupTest = test::DiagnosticsApp;

TEST_F(CleanupTest, CleanupKeepsOnlyTodaysLogAndClearLogsDeletesItToo) {
  const fs::path logs = state().logs_dir;
  const std::string today = "app-" + today_date_string() + ".log";
  test::write_bytes(logs / today, 100);
  test::write_bytes(logs / (today + ".1"), 200);
  test::write_bytes(logs / "app-2020-01-01.log", 300);
  test::write_bytes(logs / "keep-me.txt", 50);
  test::write_bytes(dir_.path() / "preview-cache" / "剪贴板图片-1.png", 70);
  const fs::path shown = dir_.path() / "preview-cache" / "剪贴板图片-2.png";
  test::write_bytes(shown, 30);
  // Previews are keyed by their lower-cased path. This entry is the only difference in treatment
  // between the two images, and it is what spares the second one.
  state().preview_state.lock()->registered_paths.emplace(ascii_lower(shown.string()), shown.string());

  auto cleaned = call(handle_, "cleanup_cache", diagnostics_commands::cleanup_cache);
  ASSERT_TRUE(cleaned);
  // 200 + 300 + 70 = 570 from the rotated log, the old log and the unregistered preview. It is a
  // lower bound, so bytes gained elsewhere do not fail the test.
  EXPECT_GE((*cleaned)["freedBytes"].get<std::uint64_t>(), 570u);
  EXPECT_TRUE(fs::exists(logs / today));
  EXPECT_TRUE(fs::exists(logs / "keep-me.txt"));
  EXPECT_FALSE(fs::exists(logs / (today + ".1")));
  EXPECT_FALSE(fs::exists(logs / "app-2020-01-01.log"));
  EXPECT_FALSE(fs::exists(dir_.path() / "preview-cache" / "剪贴板图片-1.png"));
  EXPECT_TRUE(fs::exists(shown));  // the open preview still shows it

  auto cleared = call(handle_, "clear_log_files", diagnostics_commands::clear_log_files);
  ASSERT_TRUE(cleared);
  // The cleanup has already removed the other daily logs, so today's 100 bytes are all that is
  // left to free.
  EXPECT_EQ((*cleared)["freedBytes"], 100);
  EXPECT_FALSE(fs::exists(logs / today));
  EXPECT_TRUE(fs::exists(logs / "keep-me.txt"));
}

// The limit is inclusive: 99 free pages of 1000 are too few, 100 are enough. A total of 0 also
// asks for a vacuum, whereas a single page with none free does not.
TEST(VacuumThreshold, ATenthOfFreePagesOrNoPages) {
  EXPECT_FALSE(should_vacuum(1000, 99));
  EXPECT_TRUE(should_vacuum(1000, 100));
  EXPECT_TRUE(should_vacuum(0, 0));
  EXPECT_FALSE(should_vacuum(1, 0));
}

TEST_F(CleanupTest, CompactionVacuumsADatabaseWithManyFreePages) {
  // 400 rows of 4,000 characters make about 1.6 MB. The truncating checkpoint moves them from the
  // write-ahead log into the main file, which is the file measured next.
  test::exec(db(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                   "INSERT INTO clipboard_history (content, content_type, created_at) SELECT printf('%.4000c', 'x'), 'text', i FROM n;"
                   "PRAGMA wal_checkpoint(TRUNCATE);");
  std::uint64_t before = size_of(state().db_path);
  test::exec(db(), "DELETE FROM clipboard_history;");
  std::uint64_t freed = compact_storage(state());
  EXPECT_LT(size_of(state().db_path), before / 2);
  EXPECT_GT(freed, 0u);
  // A vacuum rebuilds the file without free pages, so an empty free list together with the smaller
  // file shows that it ran.
  EXPECT_EQ(test::query_i64(db(), "PRAGMA freelist_count"), 0);
}

TEST_F(CleanupTest, OpenFoldersGoToTheShellAndTheLogFolderIsRecreated) {
  sim::reset_machine();
  // Removed first, so that finding the folder afterwards proves the command created it.
  fs::remove_all(state().logs_dir);
  auto opened = call(handle_, "open_logs_dir", diagnostics_commands::open_logs_dir);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, true);
  EXPECT_TRUE(fs::is_directory(state().logs_dir));
  ASSERT_TRUE(call(handle_, "open_data_dir", diagnostics_commands::open_data_dir));
  auto shell = sim::machine_state()["shell"];
  ASSERT_EQ(shell.size(), 2u);
  EXPECT_EQ(shell[0]["file"], state().logs_dir.string());
  EXPECT_EQ(shell[1]["file"], dir_.path().string());
  EXPECT_EQ(shell[1]["verb"], "open");
}

TEST_F(CleanupTest, ClearAllDataEmptiesUserTablesAndKeepsSettingsAndTodaysLog) {
  fill_every_table(db());
  test::write_bytes(state().settings_path, 42, 's');
  const fs::path today_log = state().logs_dir / ("app-" + today_date_string() + ".log");
  test::write_bytes(today_log, 10);
  test::write_bytes(state().logs_dir / "app-2020-01-01.log", 10);
  test::write_bytes(dir_.path() / "notes-media" / "a.png", 10);
  // Sets up a drag-paste in progress, both in the guarded state and in the global flag; the wipe
  // has to end both.
  state().drag_paste.lock()->emplace();
  DRAG_TRACKING.store(true);

  auto done = call(handle_, "clear_all_data", diagnostics_commands::clear_all_data);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->is_null());
  for (const char* table : kUserTables)
    EXPECT_EQ(test::query_i64(db(), std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  EXPECT_EQ(size_of(state().settings_path), 42u);
  EXPECT_TRUE(fs::exists(today_log));
  EXPECT_FALSE(fs::exists(state().logs_dir / "app-2020-01-01.log"));
  EXPECT_FALSE(fs::exists(dir_.path() / "notes-media"));
  EXPECT_FALSE(state().drag_paste.lock()->has_value());
  EXPECT_FALSE(DRAG_TRACKING.load());
  // event_names empties the queue, so one captured list serves both searches. Ending the drag must
  // not raise an event of its own.
  auto names = event_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "all-data-cleared"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "drag-paste-state"), names.end());

  // Without a notes-media folder the wipe still succeeds.
  EXPECT_TRUE(call(handle_, "clear_all_data", diagnostics_commands::clear_all_data));
}

TEST_F(CleanupTest, FailedWipeKeepsEveryRowAndEmitsNothing) {
  fill_every_table(db());
  // Makes the wipe fail partway. RAISE(ABORT) undoes only the failing statement, so rows deleted
  // earlier from other tables come back only if the whole wipe is rolled back as one transaction.
  test::exec(db(), "CREATE TRIGGER keep_passwords BEFORE DELETE ON password_entries BEGIN SELECT RAISE(ABORT, 'locked'); END;");
  auto done = call(handle_, "clear_all_data", diagnostics_commands::clear_all_data);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("数据库错误: ")) << done.error();
  EXPECT_EQ(test::query_i64(db(), "SELECT COUNT(*) FROM clipboard_history"), 2);
  EXPECT_EQ(test::query_i64(db(), "SELECT COUNT(*) FROM notes"), 2);
  auto names = event_names();
  EXPECT_EQ(std::find(names.begin(), names.end(), "all-data-cleared"), names.end());
}

}  // namespace
}  // namespace vexlo
