/*
 * Drives the ways the program can end: the quit and restart commands, exit requests and the
 * system's log-off events. Each test builds a TestApp around handle_run_event, opens windows, and
 * lets scripted pages answer the save request with success, failure or silence. Results are read
 * from the exit code, the quitting flag, the events the pages saw and the simulated machine. Where
 * timing matters, a page is held before the action, wait_flush_events confirms that the request is
 * out, and release lets the answer go.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

#include "app/quit.hpp"
#include "app/run_events.hpp"
#include "desktop/notes_flush.hpp"
#include "desktop/scripted_pages.hpp"
#include "platform/clipboard.hpp"
#include "platform/process.hpp"
#include "platform/sim/clipboard_sim.hpp"
#include "platform/sim/machine.hpp"
#include "storage/database.hpp"

#include <sqlite3.h>

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::ScriptedPage;
using test::TestApp;

// Polls until `done` or 3 s passed.
template <class F>
bool eventually(F done) {
  // 300 rounds of 10 ms make the 3 s; the check after the loop catches a change during the last
  // sleep.
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// data is compared as JSON text, so a string payload has to be passed with its quotes.
bool saw_event(ScriptedPage& page, const std::string& name, const std::string& data) {
  for (auto& [n, d] : page.events())
    if (n == name && d == data) return true;
  return false;
}

sim::Json started_processes() {
  auto& log = sim::machine_log();
  // The returned copy is made while the lock is still held, so callers can read it without the
  // mutex.
  std::lock_guard lock(log.mutex);
  return log.processes;
}

// The program's database, with a row still in its write-ahead log; gives the log's path.
std::filesystem::path open_database_with_log(TestApp& app) {
  const auto db_path = app.folder() / "clipboard.db";
  auto opened = Database::open(db_path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  // The app's state keeps the connection open; closing the last one would normally make SQLite
  // write the log back and delete it. The lock taken here ends with the statement, so the next
  // line can lock again.
  if (opened) *app.state().db.lock() = std::move(*opened);
  auto db = app.state().db.lock();
  EXPECT_TRUE(db->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);").has_value());
  return db_path.string() + "-wal";
}

TEST(QuitFlow, QuitAppEndsTheLoopWithCodeZeroAfterTheWindowsSavedAndCleansUp) {
  TestApp app(handle_run_event);
  app.add_window("main");
  app.add_window("notes");
  app.add_window("passwords");  // not asked: it has no notes editor
  ScriptedPage main(app.handle(), "main", Answer::Success);
  ScriptedPage notes(app.handle(), "notes", Answer::Success);
  ScriptedPage passwords(app.handle(), "passwords", Answer::Success);

  // A database with a write-ahead log, and a copied password still on the clipboard.
  const auto wal = open_database_with_log(app);
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  ASSERT_TRUE(sim::other_program_copy_text("hunter2").has_value());
  // Taken after the copy, so the number recorded belongs to the text now on the clipboard and
  // marks it as the password to clear.
  app.state().sensitive_clipboard.lock()->sequence = platform::clipboard_sequence_number();

  EXPECT_EQ(app.call("quit_app"), (std::pair<bool, fw::Json>{true, nullptr}));
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_TRUE(app.state().quitting.load());
  // The payload is the number of the save request, counted from 1 in each app; a second entry
  // would mean that the page was asked twice.
  EXPECT_EQ(main.flush_payloads(), std::vector<std::string>{"1"});
  EXPECT_EQ(notes.flush_payloads(), std::vector<std::string>{"1"});
  EXPECT_TRUE(passwords.flush_payloads().empty());
  EXPECT_EQ(std::filesystem::file_size(wal), 0u) << "the log is checkpointed and truncated";
  EXPECT_EQ(platform::count_clipboard_formats(), 0) << "the password is cleared";
  EXPECT_FALSE(app.state().sensitive_clipboard.lock()->sequence.has_value());
}

TEST(QuitFlow, AFailedSaveKeepsTheProgramRunningOnTheNotesTab) {
  TestApp app(handle_run_event);
  auto main_window = app.add_window("main");
  app.add_window("notes");
  ScriptedPage main(app.handle(), "main", Answer::Success);
  ScriptedPage notes(app.handle(), "notes", Answer::Failure);

  app.call("quit_app");
  // The flow reports the failure after the command was called, so its visible effects are polled
  // for before the flag is read.
  ASSERT_TRUE(eventually([&] { return saw_event(main, "navigate", "\"notes\""); }));
  EXPECT_TRUE(eventually([&] { return main_window->is_visible().value_or(false); }));
  EXPECT_FALSE(app.state().quitting.load());
  EXPECT_TRUE(app.loop_running());

  // The user saves and quits again: a new request starts at once.
  notes.set_answer(Answer::Success);
  app.call("quit_app");
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_EQ(notes.flush_payloads(), (std::vector<std::string>{"1", "2"}));
}

// A quit goes ahead only once every window with a page confirmed its save. A reader of the events that
// never said which window it is holds no notes: it is neither asked nor waited for.
TEST(QuitFlow, GoesAheadOnlyOnceEveryWindowConfirmedItsSave) {
  struct Case {
    const char* name;
    std::optional<Answer> main, notes;  // none: the window shows no page
    bool bare_reader;
    bool quits;
  } cases[] = {
      {"a silent page", Answer::Never, {}, false, false},
      {"a failed save while another page stays silent", Answer::Never, Answer::Failure, false, false},
      {"a bare event-stream reader", {}, {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app(handle_run_event);
    auto main_window = app.add_window("main");
    app.add_window("notes");
    // Declared after app, so the pages are destroyed before the app whose handle they were given.
    // A row that does not quit must give main a page, as its checks dereference it.
    std::optional<ScriptedPage> main, notes, bare;
    if (c.main) main.emplace(app.handle(), "main", *c.main);
    if (c.notes) notes.emplace(app.handle(), "notes", *c.notes);
    if (c.bare_reader) bare.emplace(app.handle(), "", Answer::Never);
    begin_quit_flow(app.handle());
    if (c.quits) {
      // The flush wait gives up after its own time; the guard here only stops a hang.
      EXPECT_EQ(app.wait_exit(60s), 0);
      EXPECT_TRUE(app.state().quitting.load());
    } else {
      // The 8 s have to cover the flow giving up on a silent page, because the checks below look
      // once and do not poll.
      EXPECT_FALSE(app.wait_exit(8s).has_value()) << "the program keeps running";
      EXPECT_FALSE(app.state().quitting.load());
      EXPECT_TRUE(main_window->is_visible().value_or(false)) << "the panel shows the notes";
      EXPECT_TRUE(saw_event(*main, "navigate", "\"notes\""));
    }
    if (bare) EXPECT_TRUE(bare->flush_payloads().empty()) << "the bare reader is not asked";
  }
}

TEST(QuitFlow, QuittingTwiceQuicklyQuitsOnce) {
  TestApp app(handle_run_event);
  app.add_window("main");
  ScriptedPage main(app.handle(), "main", Answer::Success);
  // The held answer keeps the first quit open, and waiting for its event makes sure the second
  // call arrives during it. Otherwise the first could finish too early and the test would prove
  // nothing.
  main.hold();
  EXPECT_TRUE(app.call("quit_app").first);
  ASSERT_TRUE(main.wait_flush_events(1));
  EXPECT_TRUE(app.call("quit_app").first) << "the second quit is dropped, not refused";
  main.release();
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_EQ(main.flush_payloads(), std::vector<std::string>{"1"});
}

TEST(QuitFlow, ExitRequestsWaitForTheNotesAndEndWithCodeZero) {
  TestApp app(handle_run_event);
  app.add_window("main");
  ScriptedPage main(app.handle(), "main", Answer::Success);
  main.hold();
  // The code 3 asked for here is not the one the program ends with: this request is held back
  // while the notes are saved, and the run then ends with 0.
  ASSERT_TRUE(app.handle().exit(3));
  ASSERT_TRUE(main.wait_flush_events(1));
  app.drain();
  EXPECT_TRUE(app.loop_running()) << "the exit request is held back";
  main.release();
  EXPECT_EQ(app.wait_exit(), 0);
}

TEST(QuitFlow, TheFrameworksRestartExitPassesWhileTheWindowsAreAsked) {
  TestApp app(handle_run_event);
  app.add_window("main");
  ScriptedPage main(app.handle(), "main", Answer::Success);
  main.hold();
  // The callback is how the handler would stop the exit. It must stay uncalled for the restart
  // code, even though the same event starts a save.
  bool prevented = false;
  handle_run_event(app.handle(), fw::RunEvent{fw::RunEventKind::ExitRequested, fw::kRestartExitCode,
                                              [&] { prevented = true; }});
  EXPECT_FALSE(prevented);
  EXPECT_TRUE(main.wait_flush_events(1));

  // Once quitting, every exit request passes.
  app.state().quitting.store(true);
  handle_run_event(app.handle(), fw::RunEvent{fw::RunEventKind::ExitRequested, 3, [&] { prevented = true; }});
  EXPECT_FALSE(prevented);
  main.release();
  EXPECT_EQ(app.wait_exit(), 0) << "the flow ends before the test does";
}

// Log-off and shutdown: the system's question only saves the notes (another program may still cancel the
// log-off); the end quits whatever the windows answer, database log written back; a cancelled log-off
// leaves the program as it was.
TEST(QuitFlow, TheSessionsEndQuitsOnlyWhenItReallyEnds) {
  struct Case {
    const char* name;
    Answer answer;
    bool ends;
  } cases[] = {
      {"query, then the end", Answer::Success, true},
      {"query, then the end, a save failing", Answer::Failure, true},
      {"query, then the log-off cancelled", Answer::Success, false},
      {"query, then cancelled, a save failing", Answer::Failure, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app(handle_run_event);
    auto main_window = app.add_window("main");
    ScriptedPage main(app.handle(), "main", c.answer);
    const auto wal = open_database_with_log(app);
    ASSERT_GT(std::filesystem::file_size(wal), 0u);
    // The hold keeps the query's request open until the end event has come, so the end meets a
    // running save. A payload list with a single 1 then shows that no second request was made.
    main.hold();
    handle_run_event(app.handle(), fw::RunEvent{fw::RunEventKind::SessionQuery, std::nullopt, {}});
    ASSERT_TRUE(main.wait_flush_events(1)) << "the question starts the save";
    app.drain();
    EXPECT_TRUE(app.loop_running());
    if (c.ends) {
      handle_run_event(app.handle(), fw::RunEvent{fw::RunEventKind::SessionEnd, std::nullopt, {}});
      main.release();
      EXPECT_EQ(app.wait_exit(), 0);
      EXPECT_EQ(main.flush_payloads(), std::vector<std::string>{"1"}) << "the end waits for the same answers";
      EXPECT_EQ(std::filesystem::file_size(wal), 0u) << "the log is written back";
      continue;
    }
    main.release();
    // No event announces the cancelled log-off; the save just finishes. The checks below mean
    // something only after that, once the answer can have had its effect.
    ASSERT_TRUE(eventually([&] { return !app.state().notes_flush.lock()->active_request.has_value(); }));
    app.drain();
    EXPECT_TRUE(app.loop_running());
    EXPECT_FALSE(app.state().quitting.load());
    // value_or(true) makes an unreadable visibility fail here, just as value_or(false) does where
    // the window should be shown.
    EXPECT_FALSE(main_window->is_visible().value_or(true)) << "nothing is shown for a save nobody asked to see";
    // It still quits when the user asks.
    main.set_answer(Answer::Success);
    app.call("quit_app");
    EXPECT_EQ(app.wait_exit(), 0);
  }
}

TEST(QuitFlow, TheSessionsEndWithoutAQuestionQuitsEvenWhenAPageNeverAnswers) {
  TestApp app(handle_run_event);
  app.add_window("main");
  ScriptedPage main(app.handle(), "main", Answer::Never);
  handle_run_event(app.handle(), fw::RunEvent{fw::RunEventKind::SessionEnd, std::nullopt, {}});
  // With no query before it, the end starts the save itself, gives up on the silent page and still
  // quits.
  EXPECT_EQ(app.wait_exit(60s), 0);
  EXPECT_EQ(main.flush_payloads(), std::vector<std::string>{"1"});
}

// The fixture's members outlive an app built in a test body, so the folder and the environment
// settings stay in place while that app shuts down.
class RestartTest : public ::testing::Test {
 protected:
  testing_support::ScopedEnv env;
  testing_support::TempFolder temp;
};

TEST_F(RestartTest, StartsTheProgramWaitingForThisProcessThenExits) {
  // The variable names the program that restart_app starts; /bin/true ends at once.
  env.set("PORTABLE_EXECUTABLE_FILE", "/bin/true");
  TestApp app(handle_run_event);
  app.add_window("main");
  ScriptedPage main(app.handle(), "main", Answer::Success);
  // Earlier tests may have added to the machine's process list, so the growth is checked and not
  // the total.
  auto before = started_processes().size();

  EXPECT_EQ(app.call("restart_app"), (std::pair<bool, fw::Json>{true, nullptr}));
  EXPECT_EQ(app.wait_exit(), 0);
  EXPECT_EQ(main.flush_payloads(), std::vector<std::string>{"1"}) << "one flush, none again at the exit";
  auto processes = started_processes();
  ASSERT_EQ(processes.size(), before + 1);
  EXPECT_EQ(processes.back()["exe"], "/bin/true");
  // The new program is told which process to wait for: with process id 4321 the argument is
  // --wait-for-process=4321.
  EXPECT_EQ(processes.back()["command_line"],
            "/bin/true --wait-for-process=" + std::to_string(platform::current_process_id()));
}

TEST_F(RestartTest, RefusalsLeaveTheProgramRunning) {
  // Mode 0644 has no execute bit, so starting this file fails with "Permission denied" after the
  // save has succeeded.
  auto not_executable = temp.path() / "vexlo.exe";
  testing_support::write_file_text(not_executable, "MZ");
  ::chmod(not_executable.c_str(), 0644);
  struct Case {
    Answer answer;
    std::string exe;
    std::string error;
  } cases[] = {
      {Answer::Failure, "/bin/true", std::string(kNotesFlushFailedText)},
      {Answer::Success, not_executable.string(), "重启应用失败: Permission denied"},
  };
  for (const auto& c : cases) {
    env.set("PORTABLE_EXECUTABLE_FILE", c.exe);
    TestApp app(handle_run_event);
    app.add_window("main");
    ScriptedPage main(app.handle(), "main", c.answer);
    auto before = started_processes().size();
    EXPECT_EQ(app.call("restart_app"), (std::pair<bool, fw::Json>{false, c.error}));
    // The flag must be clear after a refusal, because exit requests are no longer held back once
    // it is set.
    EXPECT_FALSE(app.state().quitting.load());
    app.drain();
    EXPECT_TRUE(app.loop_running());
    // After a failed save the start must not even be tried; in the other row it is tried and
    // refused, so the count is not compared there.
    if (c.answer == Answer::Failure) EXPECT_EQ(started_processes().size(), before) << "nothing is started";
  }
}

}  // namespace
}  // namespace vexlo
