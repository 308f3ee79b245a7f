#include "desktop/notes_flush.hpp"

#include <gtest/gtest.h>

#include "desktop/scripted_pages.hpp"
#include "notes/flush_commands.hpp"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::ScriptedPage;
using test::TestApp;

const std::string kBusy(kNotesFlushBusyText);
const std::string kFailed(kNotesFlushFailedText);
const std::string kTimeout(kNotesFlushTimeoutText);

// A clock that only moves when the wait sleeps: every sleep advances it by the time asked for, and
// takes a real millisecond so that answering threads get their turn.
struct SimulatedFlushClock {
  std::chrono::steady_clock::time_point now_point{};
  std::atomic<int> sleeps{0};
  NotesFlushClock clock() {
    return {[this] { return now_point; },
            [this](std::chrono::milliseconds d) {
              now_point += d;
              ++sleeps;
              std::this_thread::sleep_for(1ms);
            }};
  }
};

std::vector<std::string> labels(std::initializer_list<const char*> names) { return {names.begin(), names.end()}; }

class NotesFlushTest : public ::testing::Test {
 protected:
  TestApp app;
  Guarded<NotesFlushState>& flush() { return app.state().notes_flush; }
  std::uint64_t begin(const std::vector<std::string>& asked, std::string_view event = kFlushNotesBeforeQuit) {
    auto id = begin_notes_flush(app.handle(), asked, event);
    EXPECT_TRUE(id.has_value()) << id.error();
    return id.value_or(0);
  }
};

TEST_F(NotesFlushTest, AllWindowsAnswerTrue) {
  for (auto label : {"main", "notes", "preview"}) app.add_window(label);
  ScriptedPage main(app.handle(), "main", Answer::Success);
  ScriptedPage notes(app.handle(), "notes", Answer::Success);
  ScriptedPage preview(app.handle(), "preview", Answer::Success, "notes_flushed_for_close");

  auto id = begin(labels({"main", "notes", "preview"}));
  EXPECT_EQ(id, 1u);
  EXPECT_TRUE(wait_notes_flush(flush(), id).has_value());
  for (auto* page : {&main, &notes, &preview}) {
    ASSERT_EQ(page->events().size(), 1u);
    EXPECT_EQ(page->events()[0], (std::pair<std::string, std::string>{"flush-notes-before-quit", "1"}));
  }
  EXPECT_FALSE(flush().lock()->active_request.has_value());

  // The next request takes the following id at once, and may use the other event.
  auto next = begin(labels({"notes"}), kFlushNotesBeforeClose);
  EXPECT_EQ(next, 2u);
  EXPECT_TRUE(wait_notes_flush(flush(), next).has_value());
  EXPECT_EQ(notes.events().back(), (std::pair<std::string, std::string>{"flush-notes-before-close", "2"}));
}

TEST_F(NotesFlushTest, OneFailedSaveFailsTheRequestOnceAllAnswered) {
  for (auto label : {"main", "notes", "preview"}) app.add_window(label);
  ScriptedPage main(app.handle(), "main", Answer::Success);
  ScriptedPage notes(app.handle(), "notes", Answer::Failure);
  ScriptedPage preview(app.handle(), "preview", Answer::Success);
  auto id = begin(labels({"main", "notes", "preview"}));
  EXPECT_EQ(wait_notes_flush(flush(), id), std::unexpected(kFailed));
  EXPECT_FALSE(flush().lock()->active_request.has_value());
}

TEST_F(NotesFlushTest, AFalseAnswerIsNotUndoneByASecondAnswer) {
  app.add_window("notes");
  ScriptedPage notes(app.handle(), "notes", Answer::FailureThenSuccess);
  auto id = begin(labels({"notes"}));
  EXPECT_EQ(wait_notes_flush(flush(), id), std::unexpected(kFailed));
}

TEST_F(NotesFlushTest, ASilentWindowTimesOutAfterFiveSeconds) {
  for (auto label : {"main", "notes"}) app.add_window(label);
  ScriptedPage main(app.handle(), "main", Answer::Failure);
  ScriptedPage notes(app.handle(), "notes", Answer::Never);
  SimulatedFlushClock clock;
  auto id = begin(labels({"main", "notes"}));
  ASSERT_TRUE(main.wait_flush_events(1));

  // The time-out wins over the failure already recorded, at the first pass at or after 5 s.
  EXPECT_EQ(wait_notes_flush(flush(), id, clock.clock()), std::unexpected(kTimeout));
  EXPECT_EQ(clock.sleeps.load(), 250);
  EXPECT_FALSE(flush().lock()->active_request.has_value());

  // Its late answer carries a stale id: it is ignored, even saying false.
  acknowledge_notes_flush(app.handle(), id, "notes", false);
  notes.set_answer(Answer::Success);
  main.set_answer(Answer::Success);
  auto next = begin(labels({"main", "notes"}));
  acknowledge_notes_flush(app.handle(), id, "main", false);
  EXPECT_TRUE(wait_notes_flush(flush(), next).has_value());
}

TEST_F(NotesFlushTest, ASecondRequestWhileOneWaitsIsTurnedAway) {
  app.add_window("notes");
  ScriptedPage notes(app.handle(), "notes", Answer::Never);
  auto id = begin(labels({"notes"}));
  ASSERT_TRUE(notes.wait_flush_events(1));
  acknowledge_notes_flush(app.handle(), id, "main", false);  // not asked: ignored

  EXPECT_EQ(begin_notes_flush(app.handle(), labels({"notes", "main"}), kFlushNotesBeforeQuit),
            std::unexpected(kBusy));
  {
    auto state = flush().lock();
    ASSERT_TRUE(state->active_request.has_value());
    EXPECT_EQ(state->active_request->request_id, id);
    EXPECT_EQ(state->active_request->pending_labels, (std::set<std::string>{"notes"}));
    EXPECT_FALSE(state->active_request->failed);
    EXPECT_EQ(state->last_request_id, id);
  }
  // The waiting request goes on undisturbed once its window answers.
  std::thread waiter([&] { EXPECT_TRUE(wait_notes_flush(flush(), id).has_value()); });
  app.call("notes_flushed", {{"requestId", id}, {"success", true}}, "notes");
  waiter.join();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(notes.flush_payloads().size(), 1u) << "nothing is sent for a refused request";
}

TEST_F(NotesFlushTest, WindowsWithoutAPageAnswerForThemselves) {
  for (auto label : {"main", "diagnostics"}) app.add_window(label);
  EXPECT_EQ(existing_quit_flush_labels(app.handle()), labels({"main", "diagnostics"}));
  EXPECT_TRUE(flush_windows_before_quit(app.handle()).has_value());
}

TEST_F(NotesFlushTest, NoWindowsStillTakesAnIdAndSucceedsAtOnce) {
  SimulatedFlushClock clock;
  EXPECT_TRUE(flush_windows_before_quit(app.handle()).has_value());
  auto id = begin({});
  EXPECT_EQ(id, 2u);
  EXPECT_TRUE(wait_notes_flush(flush(), id, clock.clock()).has_value());
  EXPECT_EQ(clock.sleeps.load(), 0);
}

TEST_F(NotesFlushTest, AnAnswerMustComeFromAWindow) {
  auto [ok, value] = app.call("notes_flushed", {{"requestId", 1}, {"success", true}}, "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, fw::Json("current webview is not a WebviewWindow"));
  std::tie(ok, value) = app.call("notes_flushed_for_close", {{"requestId", -1}, {"success", true}}, "notes");
  EXPECT_FALSE(ok) << "a negative id does not decode";
}

TEST(NotesFlushSend, AnUndeliverableEventCountsAsThatWindowsFailure) {
  Guarded<NotesFlushState> flush;
  std::vector<std::string> sent;
  auto id = begin_notes_flush(flush, labels({"main", "notes"}), kFlushNotesBeforeQuit,
                              [&](const std::string& label, std::string_view, std::uint64_t) -> std::expected<void, std::string> {
                                sent.push_back(label);
                                if (label == "notes") return std::unexpected(std::string("gone"));
                                return {};
                              });
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(sent, labels({"main", "notes"}));
  EXPECT_EQ(flush.lock()->active_request->pending_labels, (std::set<std::string>{"main"}));
  acknowledge_notes_flush(flush, *id, "main", true);
  EXPECT_EQ(wait_notes_flush(flush, *id), std::unexpected(kFailed));
}

}  // namespace
}  // namespace vexlo
