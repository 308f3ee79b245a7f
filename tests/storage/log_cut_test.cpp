// Another program cuts a write-ahead log short while the program runs: nothing copied back before is
// lost, the file stays whole, and the program answers again without a restart.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "core/log.hpp"
#include "storage/search_grams.hpp"
#include "storage/file_holder.hpp"
#include "storage/storage_fixture.hpp"
#include "storage/upkeep.hpp"
#include "storage/wal_check.hpp"

namespace vexlo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::exec;
using test::query_i64;

// The program's connections on a real file of their own, with the database upkeep driven round by
// round on an injected clock, and the log written into the folder.
struct Program {
  test::TempDir data;
  Database db = test::open_or_fail(data.path());
  Database search;
  std::mutex db_mutex, search_mutex;
  UpkeepContext ctx;
  std::chrono::steady_clock::time_point now{};

  Program() {
    fs::create_directories(data.path() / "logs");
    reset_log_dir_for_tests();
    set_log_dir(data.path() / "logs");
    auto opened = open_search_connection(file());
    EXPECT_TRUE(opened) << opened.error();
    if (opened) search = std::move(*opened);
    ctx.db_mutex = &db_mutex;
    ctx.db = &db;
    ctx.search_mutex = &search_mutex;
    ctx.search_db = &search;
    ctx.sleep = [](std::chrono::milliseconds) {};
    ctx.steady_now = [this] { return now; };
  }
  ~Program() { reset_log_dir_for_tests(); }

  std::string file() const { return path_to_utf8(data.path() / "clipboard.db"); }
  static fs::path log_of(const std::string& file) { return path_from_utf8(file + "-wal"); }
  // The bytes of the log that hold the frames its index names.
  std::uintmax_t log_in_use() {
    std::lock_guard lock(db_mutex);
    const LogCheck look = check_write_ahead_log(db, "main", LogCheckDepth::Header);
    return 32 + std::uintmax_t{look.frames} * (24 + static_cast<std::uintmax_t>(query_i64(db, "PRAGMA page_size")));
  }
  std::string log_text() const {
    std::ifstream in(data.path() / "logs" / ("app-" + today_date_string() + ".log"));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A capture: a history row and, so that the log holds pages of several tables, a note.
  DbResult<std::int64_t> capture(const std::string& text) {
    std::lock_guard lock(db_mutex);
    RelaxedSync relaxed(db);
    auto done = db.execute("INSERT INTO clipboard_history (content, content_type, created_at) VALUES (?1, 'text', 1)",
                           text + " " + std::string(1500, 'x'));
    if (done) done = db.execute("INSERT INTO notes (content, created_at, updated_at) VALUES (?1, 1, 1)", text);
    return done;
  }
  // Rounds a second apart: commits have paused, so the log is copied back.
  void pause(DatabaseUpkeep& upkeep) {
    for (int i = 0; i < 3; ++i) {
      now += 1100ms;
      upkeep.round();
    }
  }
  // A new note: its id when the save was acknowledged.
  std::optional<std::int64_t> new_note(const std::string& text) {
    std::lock_guard lock(db_mutex);
    auto done = db.execute("INSERT INTO notes (content, created_at, updated_at) VALUES (?1, 1, 1)", text);
    if (!done) return std::nullopt;
    return db.last_insert_rowid();
  }
  // What the history page reads, as the program's connection answers it.
  DbResult<std::int64_t> history_rows() {
    std::lock_guard lock(db_mutex);
    auto stmt = db.prepare("SELECT COUNT(*) FROM clipboard_history WHERE content LIKE '%x'");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return sqlite3_column_int64(stmt->handle(), 0);
  }
};

void cut_file(const fs::path& file, std::uintmax_t size) { fs::resize_file(file, size); }

TEST(LogCut, NothingCopiedBackIsLostAndTheProgramAnswersWithoutARestart) {
  enum class Cut { ToZero, ToHalf, ToZeroCold, Removed, IndexLogToZero };
  struct Case {
    const char* name;
    Cut cut;
    bool damaged;  // the upkeep finds the log damaged and says so (a removed one is only gone)
  };
  const Case cases[] = {
      {"the log cut to nothing, the cache warm, then a write", Cut::ToZero, true},
      {"the log cut to half, then a write", Cut::ToHalf, true},
      {"the log cut to nothing, the cache cold", Cut::ToZeroCold, true},
      {"the log removed, then a write", Cut::Removed, false},
      {"the index's log cut to nothing, then index work", Cut::IndexLogToZero, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program;
    DatabaseUpkeep upkeep(program.ctx);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(program.capture("copied back " + std::to_string(i)));
    program.pause(upkeep);
    // Captures since, only in the log; the index takes them in, in its own log.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(program.capture("in the log " + std::to_string(i)));
    upkeep.round();
    const fs::path log = program.log_of(program.file());
    const fs::path index_log = program.log_of(search_grams_file(program.file()));
    ASSERT_GT(program.log_in_use(), 100'000u);
    ASSERT_GT(fs::file_size(index_log), 0u);

    bool removed = false;
    switch (c.cut) {
      case Cut::ToZero:
        cut_file(log, 0);
        (void)program.capture("after the cut");
        break;
      case Cut::ToHalf:
        cut_file(log, program.log_in_use() / 2);
        (void)program.capture("after the cut");
        break;
      case Cut::ToZeroCold: {
        cut_file(log, 0);
        {
          std::lock_guard lock(program.db_mutex);
          sqlite3_db_release_memory(program.db.handle());
        }
        EXPECT_FALSE(program.history_rows()) << "the pages are read from the log that is gone";
        break;
      }
      case Cut::Removed: {
        // Windows refuses: SQLite opens the log without delete sharing.
        std::error_code ec;
        removed = fs::remove(log, ec);
        (void)program.capture("after the removal");
        break;
      }
      case Cut::IndexLogToZero:
        cut_file(index_log, 0);
        ASSERT_TRUE(program.capture("after the index's cut"));
        break;
    }
    program.pause(upkeep);  // the next copy-back
    auto rows = program.history_rows();
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_GE(*rows, 20);
    ASSERT_TRUE(program.capture("a new copy"));
    program.pause(upkeep);

    auto after = program.history_rows();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(*after, *rows + 1) << "the new copy is in the history";
    Database fresh = test::open_raw(program.data.path() / "clipboard.db");
    EXPECT_EQ(test::query_texts(fresh, "PRAGMA integrity_check").at(0), "ok");
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(query_i64(fresh, "SELECT COUNT(*) FROM clipboard_history WHERE content LIKE 'copied back " +
                                     std::to_string(i) + " %'"),
                1)
          << i;
    EXPECT_EQ(query_i64(fresh, "SELECT COUNT(*) FROM clipboard_history WHERE content LIKE 'a new copy %'"), 1);
    EXPECT_EQ(query_i64(fresh, "SELECT COUNT(*) FROM notes WHERE content LIKE 'copied back %'"), 20);
    exec(fresh, "ATTACH DATABASE '" + search_grams_file(program.file()) + "' AS grams");
    EXPECT_EQ(test::query_texts(fresh, "PRAGMA grams.integrity_check").at(0), "ok");
    const std::string said = program.log_text();
    EXPECT_EQ(said.find("[database] 预写日志已被截断或损坏，未复制回数据库文件") != std::string::npos, c.damaged) << said;
    // Once: the write refused after the cut asks for no second reopen.
    std::size_t reopens = 0;
    for (auto at = said.find("[database] 数据库连接已重新打开"); at != std::string::npos;
         at = said.find("[database] 数据库连接已重新打开", at + 1))
      ++reopens;
    EXPECT_EQ(reopens, c.damaged || removed ? 1u : 0u) << said;
  }
}

// A log cut at, below or above the point its last copy-back reached (every frame it saw copied into the
// file), or zeroed from a frame on with its length kept: recovery must not put the older pages of the
// log back over the file's newer ones, so every row the file held before the cut is still there.
TEST(LogCut, ALogCutBelowTheCopiedPointRollsNothingBack) {
  enum class Cut { BelowCopied, AtCopied, AboveCopied, ZeroedBelowCopied };
  const std::pair<const char*, Cut> cuts[] = {{"cut below the copied point", Cut::BelowCopied},
                                             {"cut at the copied point", Cut::AtCopied},
                                             {"cut above the copied point", Cut::AboveCopied},
                                             {"zeroed from below the copied point, length kept", Cut::ZeroedBelowCopied}};
  for (const auto& [name, cut] : cuts) {
    SCOPED_TRACE(name);
    Program program;
    DatabaseUpkeep upkeep(program.ctx);
    const auto look = [&] {
      std::lock_guard lock(program.db_mutex);
      return check_write_ahead_log(program.db, "main", LogCheckDepth::Header);
    };
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(program.capture("early " + std::to_string(i)));
    const std::uint32_t early = look().frames;
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(program.capture("copied " + std::to_string(i)));
    // A reader of the last frame keeps the log from starting over after it is copied back whole: the
    // next copies are added after the copied frames.
    Database reader = test::open_raw(program.data.path() / "clipboard.db");
    exec(reader, "BEGIN; SELECT COUNT(*) FROM clipboard_history;");
    {
      std::lock_guard lock(program.db_mutex);
      ASSERT_TRUE(checkpoint_checked(program.db, "PASSIVE"));
    }
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(program.capture("later " + std::to_string(i)));
    exec(reader, "COMMIT");
    reader.close();
    const LogCheck before = look();
    const std::uint32_t copied = before.copied;
    ASSERT_GT(copied, early + 20);
    ASSERT_GT(before.frames, copied + 20);
    const std::uintmax_t frame_bytes = 24 + static_cast<std::uintmax_t>(query_i64(program.db, "PRAGMA page_size"));
    const auto frames_bytes = [&](std::uint32_t frames) { return 32 + frames * frame_bytes; };
    const fs::path log = program.log_of(program.file());
    switch (cut) {
      case Cut::BelowCopied: cut_file(log, frames_bytes(early)); break;
      case Cut::AtCopied: cut_file(log, frames_bytes(copied)); break;
      case Cut::AboveCopied: cut_file(log, frames_bytes((copied + before.frames) / 2)); break;
      case Cut::ZeroedBelowCopied: {
        const std::uintmax_t from = frames_bytes(early), size = fs::file_size(log);
        std::fstream out(log, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(from));
        const std::string zeros(static_cast<std::size_t>(size - from), '\0');
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        break;
      }
    }
    upkeep.round();
    program.pause(upkeep);  // a log zeroed inside is found by the next copy-back
    auto rows = program.history_rows();
    ASSERT_TRUE(rows) << rows.error();
    Database fresh = test::open_raw(program.data.path() / "clipboard.db");
    EXPECT_EQ(test::query_texts(fresh, "PRAGMA integrity_check").at(0), "ok");
    for (const char* held : {"early", "copied"}) {
      EXPECT_EQ(query_i64(fresh, fmt::format("SELECT COUNT(*) FROM clipboard_history WHERE content LIKE '{} %'", held)), 60)
          << held;
      EXPECT_EQ(query_i64(fresh, fmt::format("SELECT COUNT(*) FROM notes WHERE content LIKE '{} %'", held)), 60) << held;
    }
    EXPECT_NE(program.log_text().find("[database] 数据库连接已重新打开"), std::string::npos);
  }
}

// A delete right before another program cuts the log to nothing goes with the cut; the index, which
// never took it in, is left as it is (the id its queue entry had is not raised past, which read as
// entries pruned before the index took them in, and the whole index was made anew).
TEST(LogCut, ADeleteTheCutTookLeavesTheIndexAsItIs) {
  Program program;
  DatabaseUpkeep upkeep(program.ctx);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(program.capture("kept " + std::to_string(i)));
  program.pause(upkeep);
  // Made anew, the index takes the queue in up to the raised id, with every row again.
  const auto index_state = [&] {
    std::lock_guard lock(program.db_mutex);
    return test::query_texts(program.db, "SELECT generation || ' ' || indexed_through || ' ' || queue_done "
                                         "FROM grams.clipboard_grams_state");
  };
  const auto before = index_state();
  {
    std::lock_guard lock(program.db_mutex);
    exec(program.db, "DELETE FROM clipboard_history WHERE id = (SELECT min(id) FROM clipboard_history)");
  }
  cut_file(program.log_of(program.file()), 0);
  program.pause(upkeep);
  EXPECT_EQ(program.history_rows().value_or(-1), 20) << "the delete went with the cut";
  EXPECT_EQ(index_state(), before) << "the index was not made anew";
  EXPECT_NE(program.log_text().find("[database] 数据库连接已重新打开"), std::string::npos);
}

#ifndef _WIN32  // the other process is this program started again through posix_spawn
using test::Holder;

// The same with another process holding the file: while it does, SQLite keeps its index of the log
// as it was, and the program's connections may not open again. Calls answer errors meanwhile, the
// user is told once, and once the other lets go the program answers again, having kept every write
// it acknowledged after the cut and giving no id twice.
TEST(LogCut, AnotherProcessHoldingTheFileNeitherKillsTheProgramNorLosesAnAcknowledgedWrite) {
  enum class Cut { ToZero, ToHalf, OlderCopy, Removed };
  const std::pair<const char*, Cut> cuts[] = {{"cut to nothing", Cut::ToZero},
                                             {"cut to half", Cut::ToHalf},
                                             {"replaced by an older copy", Cut::OlderCopy},
                                             {"removed", Cut::Removed}};
  const std::pair<const char*, Holder::Kind> holders[] = {{"an idle connection", Holder::Kind::IdleConnection},
                                                         {"a second program", Holder::Kind::SecondProgram}};
  for (const auto& [holder_name, holder_kind] : holders) {
    for (const auto& [cut_name, cut] : cuts) {
      SCOPED_TRACE(std::string(holder_name) + ", the log " + cut_name);
      Program program;
      int notices = 0;
      program.ctx.notify = [&](const std::string&, const std::string&) -> std::expected<void, std::string> {
        ++notices;
        return {};
      };
      DatabaseUpkeep upkeep(program.ctx);
      const fs::path log = program.log_of(program.file());
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(program.capture("copied back " + std::to_string(i)));
      const fs::path older = program.data.path() / "older-log";
      fs::copy_file(log, older);
      program.pause(upkeep);
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(program.capture("in the log " + std::to_string(i)));
      std::vector<std::int64_t> note_ids;
      for (int i = 0; i < 3; ++i) note_ids.push_back(program.new_note("before the cut").value_or(-1));
      upkeep.round();

      Holder holder(holder_kind, program.data.path());
      switch (cut) {
        case Cut::ToZero: cut_file(log, 0); break;
        case Cut::ToHalf: cut_file(log, program.log_in_use() / 2); break;
        case Cut::OlderCopy: fs::copy_file(older, log, fs::copy_options::overwrite_existing); break;
        case Cut::Removed: {
          std::error_code ec;
          fs::remove(log, ec);
          break;
        }
      }
      // Writes after the cut, before the upkeep looked and while the other holds the file: whatever
      // is acknowledged must stay.
      std::vector<std::string> acknowledged;
      std::vector<std::int64_t> later_notes;
      const auto write_some = [&](const std::string& when) {
        for (int i = 0; i < 2; ++i) {
          const std::string text = when + " " + std::to_string(i);
          if (program.capture(text)) acknowledged.push_back(text);
          if (auto id = program.new_note(text)) later_notes.push_back(*id);
          (void)program.history_rows();
        }
      };
      write_some("after the cut");
      for (int round = 0; round < 4; ++round) {
        program.now += 2100ms;
        upkeep.round();
        write_some("while held " + std::to_string(round));
      }
      EXPECT_LE(notices, 1) << "the user is told once";
      holder.let_go();
      program.now += 2100ms;
      upkeep.round();
      auto rows = program.history_rows();
      ASSERT_TRUE(rows) << "answers once the other let go: " << rows.error();
      write_some("after the other let go");
      program.pause(upkeep);

      Database fresh = test::open_raw(program.data.path() / "clipboard.db");
      EXPECT_EQ(test::query_texts(fresh, "PRAGMA integrity_check").at(0), "ok");
      for (const std::string& text : acknowledged)
        EXPECT_EQ(query_i64(fresh, "SELECT COUNT(*) FROM clipboard_history WHERE content LIKE '" + text + " %'"), 1)
            << text;
      for (std::int64_t id : later_notes)
        EXPECT_EQ(query_i64(fresh, "SELECT COUNT(*) FROM notes WHERE id = " + std::to_string(id)), 1) << id;
      EXPECT_FALSE(later_notes.empty());
      // No id given twice: every note acknowledged since the cut has an id above those given before it.
      for (std::int64_t later : later_notes) {
        for (std::int64_t earlier : note_ids) EXPECT_GT(later, earlier);
      }
      std::set<std::int64_t> distinct(later_notes.begin(), later_notes.end());
      EXPECT_EQ(distinct.size(), later_notes.size());
    }
  }
}

#endif

// The exit's and the clean-up's copy-back, and a connection that closes last, copy nothing of a log
// that was cut short.
TEST(LogCut, ACheckedCopyBackAndTheLastCloseLeaveACutLogAlone) {
  test::TempDir data;
  {
    Database db = test::open_or_fail(data.path());
    for (int i = 0; i < 10; ++i) test::insert_history(db, "kept " + std::to_string(i), "text", 1);
    ASSERT_TRUE(checkpoint_checked(db, "TRUNCATE"));
    exec(db, "CREATE TABLE later (x); INSERT INTO later VALUES (randomblob(20000));");
    for (int i = 0; i < 10; ++i) test::insert_history(db, "in the log " + std::to_string(i), "text", 1);
    fs::resize_file(data.path() / "clipboard.db-wal", 0);
    test::insert_history(db, "after the cut", "text", 1);
    auto copied = checkpoint_checked(db, "TRUNCATE");
    ASSERT_FALSE(copied);
    EXPECT_TRUE(take_log_damage_report());
    EXPECT_FALSE(take_log_damage_report());
  }
  Database fresh = test::open_raw(data.path() / "clipboard.db");
  EXPECT_EQ(test::query_texts(fresh, "PRAGMA integrity_check").at(0), "ok");
  EXPECT_EQ(query_i64(fresh, "SELECT COUNT(*) FROM clipboard_history WHERE content LIKE 'kept %'"), 10);
}

}  // namespace
}  // namespace vexlo
