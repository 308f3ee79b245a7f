/*
 * Drives the clipboard monitor against a simulated clipboard and clock, then checks the history
 * rows, the clipboard-change events and the shared monitor state. The usual path is to start the
 * monitor, let another program copy, run one cycle on the test's own thread and look at the
 * results. The start has to come before the copy, because content already on the clipboard at that
 * point counts as seen. Reading events also takes them out of the queue, so some tests read once
 * just to drop earlier ones. One test runs the listener and the monitor on real threads instead.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/dispatch.hpp"
#include "clipboard/clipboard_access.hpp"
#include "clipboard/files_content.hpp"
#include "clipboard/image_data_url.hpp"
#include "clipboard/monitor.hpp"
#include "clipboard/recorder.hpp"
#include "clipboard/writer.hpp"
#include "clipboard_fixture.hpp"
#include "platform/clock.hpp"
#include "platform/input.hpp"
#include "storage/rows.hpp"

namespace vexlo {
namespace {

using test::ClipboardApp;

// Tests that call the cycle directly first assign loop_ from start_clipboard_monitor, which fixes
// the sequence number that later copies are measured against.
class Capture : public ClipboardApp {
 protected:
  // Another program copies; the monitor wakes once.
  void copy_and_cycle(const std::string& text) {
    // Puts 5 ms between copies, so two in a row do not share one moment of the simulated clock.
    platform::advance_clock_ms(5);
    // A failed ASSERT leaves only this helper, and the calling test carries on with its next line.
    ASSERT_TRUE(sim::other_program_copy_text(text));
    run_monitor_cycle(app(), loop_);
  }
  // Carried from one cycle to the next; assigning it again restarts the monitor's view of the
  // clipboard.
  MonitorLoop loop_;
};

TEST_F(Capture, StartContentIsNotRecordedAndRepeatsMoveToTheTop) {
  ASSERT_TRUE(sim::other_program_copy_text("already there"));
  loop_ = start_clipboard_monitor(state());
  // The start takes over the current sequence number, which is why the cycle below finds nothing
  // new.
  EXPECT_EQ(state().monitor_state.lock()->last_seq, platform::clipboard_sequence_number());
  run_monitor_cycle(app(), loop_);
  EXPECT_TRUE(history_contents().empty());

  copy_and_cycle("hello");
  copy_and_cycle("world");
  copy_and_cycle("hello");
  EXPECT_EQ(history_contents(), (std::vector<std::string>{"hello", "world"}));
  auto changes = events("clipboard-change");
  ASSERT_EQ(changes.size(), 3u);
  // Three copies give three events but two rows: the second "hello" reuses the first one's row and
  // id, and moving a row is not reported as a removal.
  EXPECT_EQ(changes[2]["record"]["id"], changes[0]["record"]["id"]);
  EXPECT_EQ(changes[2]["record"]["content"], "hello");
  EXPECT_EQ(changes[2]["removedIds"], nlohmann::json::array());
  EXPECT_EQ(changes[1]["record"]["preview"], "world");
  // Checked on "world", the row no later copy touched, so the stored row can still equal what was
  // announced.
  auto stored = get_history_record(db(), changes[1]["record"]["id"].get<std::int64_t>());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(changes[1], clipboard_change_payload(**stored, {}));
  EXPECT_EQ(state().monitor_state.lock()->last_seq, platform::clipboard_sequence_number());
}

TEST_F(Capture, OwnWriteIsSkippedOnceAndTheNextCopyIsRecorded) {
  loop_ = start_clipboard_monitor(state());
  ASSERT_TRUE(write_clipboard_item(app(), "ours", "text", false));
  {
    // The lock is held only within this block, because the cycle below has to clear the same
    // guard.
    auto guard = state().self_write_guard.lock();
    EXPECT_TRUE(guard->active);
    // The guard names the sequence number of our own write, so it covers that one clipboard state
    // and not whatever is copied next.
    EXPECT_EQ(guard->seq, platform::clipboard_sequence_number());
  }
  run_monitor_cycle(app(), loop_);
  EXPECT_TRUE(history_contents().empty());
  // One cycle uses the guard up, leaving nothing to hold back the next copy.
  EXPECT_FALSE(state().self_write_guard.lock()->active);
  copy_and_cycle("theirs");
  EXPECT_EQ(history_contents(), std::vector<std::string>{"theirs"});
}

TEST_F(Capture, CopyItemIsNotRecordedAgain) {
  loop_ = start_clipboard_monitor(state());
  copy_and_cycle("first");
  // Goes through the command the page calls, with HTML content, so the guard is checked on that
  // path as well as on a direct write.
  auto copied = run_command(*find_command("copy_item"), nlohmann::json{{"content", "<b>rich</b>"}, {"contentType", "html"}},
                            CommandContext{app(), "main"});
  ASSERT_TRUE(copied) << copied.error();
  run_monitor_cycle(app(), loop_);
  EXPECT_EQ(history_contents(), std::vector<std::string>{"first"});
}

TEST_F(Capture, UserCopyRightAfterOurWriteIsRecordedAndTheGuardLapses) {
  loop_ = start_clipboard_monitor(state());
  ASSERT_TRUE(write_clipboard_item(app(), "ours", "text", false));
  copy_and_cycle("theirs");
  EXPECT_EQ(history_contents(), std::vector<std::string>{"theirs"});
  // The foreign copy has a newer sequence number than the guard, so it is recorded and the guard
  // is not used up.
  EXPECT_TRUE(state().self_write_guard.lock()->active);
  // With the 5 ms from copy_and_cycle, the guard is now kSelfWriteGuardMs + 5 old, past its limit,
  // and the next cycle drops it.
  platform::advance_clock_ms(kSelfWriteGuardMs);
  run_monitor_cycle(app(), loop_);
  EXPECT_FALSE(state().self_write_guard.lock()->active);
}

// Another program's copy that the program's own write replaces before the monitor read it still
// reaches the history, once; what was handled already, excluded or the program's own is not recorded.
TEST_F(Capture, CopiesReplacedByTheProgramsOwnWriteAreRecordedOnce) {
  using Step = std::function<void()>;
  // Each helper returns a step to run later, so the text is captured by value; a reference to the
  // parameter would dangle by then.
  auto theirs = [](std::string text) -> Step {
    return [text] {
      platform::advance_clock_ms(5);
      ASSERT_TRUE(sim::other_program_copy_text(text));
    };
  };
  auto ours = [this](std::string text) -> Step {
    return [this, text] {
      platform::advance_clock_ms(5);
      ASSERT_TRUE(write_clipboard_item(app(), text, "text", false));
    };
  };
  Step cycle = [this] { run_monitor_cycle(app(), loop_); };
  // The text block is "pw" in UTF-16, two bytes a character, with a two-byte terminator. The
  // marker format next to it is what keeps the copy out of the history.
  Step excluded = [] {
    ASSERT_TRUE(sim::other_program_copy({{"ExcludeClipboardContentFromMonitorProcessing", {0}},
                                         {"CF_UNICODETEXT", {'p', 0, 'w', 0, 0, 0}}}));
  };
  // Another copy lands between the writer's look at the clipboard and its write.
  auto racing = [](std::string text) -> Step {
    // This step only arranges the copy, which happens when the program next opens the clipboard to
    // write, so it has to stand before the "ours" step it disturbs.
    return [text] { sim::before_next_owned_open([text] { (void)sim::other_program_copy_text(text); }); };
  };
  // In the racing case "a" is on the clipboard when our write begins and "b" replaces it before
  // the write lands, so both are recorded, with two events. With two plain copies before our
  // write, "a" is gone before anything looks at it and only "b" is kept.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> history;  // newest first
    std::size_t changes;               // clipboard-change events
  } cases[] = {
      {"a copy right before our write", {theirs("theirs"), ours("ours"), cycle, cycle}, {"theirs"}, 1},
      {"a copy the monitor had read", {theirs("a"), cycle, ours("ours"), cycle}, {"a"}, 1},
      {"a copy right after our write", {ours("ours"), theirs("theirs"), cycle}, {"theirs"}, 1},
      {"two copies, then our write", {theirs("a"), theirs("b"), ours("ours"), cycle}, {"b"}, 1},
      {"a copy during our write's look", {theirs("a"), racing("b"), ours("ours"), cycle}, {"b", "a"}, 2},
      {"our writes back to back", {ours("x"), ours("y"), cycle}, {}, 0},
      {"a copy meant to be left alone", {excluded, ours("ours"), cycle}, {}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db().execute("DELETE FROM clipboard_history"));
    // Restarting takes whatever the previous case left on the clipboard as already seen.
    loop_ = start_clipboard_monitor(state());
    // Drops leftover events, so the count below belongs to this case alone.
    events("clipboard-change");
    for (auto& step : c.steps) step();
    EXPECT_EQ(history_contents(), c.history);
    EXPECT_EQ(events("clipboard-change").size(), c.changes);
  }
}

TEST_F(Capture, FilesCopiedAndCutAreTwoEntriesAndOversizedListsAreSkipped) {
  loop_ = start_clipboard_monitor(state());
  ASSERT_TRUE(sim::other_program_copy_files({"C:\\a.txt", "C:\\dir\\b.png"}, false));
  run_monitor_cycle(app(), loop_);
  platform::advance_clock_ms(5);
  // Same paths, but cut instead of copied: the kind of operation is part of what makes an entry
  // distinct, so this does not move the first row.
  ASSERT_TRUE(sim::other_program_copy_files({"C:\\a.txt", "C:\\dir\\b.png"}, true));
  run_monitor_cycle(app(), loop_);
  EXPECT_EQ(test::query_i64(db(), "SELECT COUNT(*) FROM clipboard_history WHERE content_type = 'files'"), 2);
  EXPECT_EQ(test::query_texts(db(), "SELECT preview FROM clipboard_history LIMIT 1")[0], "a.txt、b.png");

  std::vector<std::string> many;
  for (int i = 0; i < 201; ++i) many.push_back("C:\\f" + std::to_string(i));
  ASSERT_TRUE(sim::other_program_copy_files(many, false));
  // Takes out the events of the two recorded lists, so an empty result below speaks for the long
  // list only.
  events("clipboard-change");
  run_monitor_cycle(app(), loop_);
  EXPECT_EQ(test::query_i64(db(), "SELECT COUNT(*) FROM clipboard_history"), 2);
  EXPECT_TRUE(events("clipboard-change").empty());
  // The skipped list still counts as handled, so later cycles do not take it up again.
  EXPECT_EQ(state().monitor_state.lock()->last_seq, platform::clipboard_sequence_number());
}

TEST_F(Capture, ImageGetsItsDataUrlAnEmptyPreviewAndAThumbnail) {
  loop_ = start_clipboard_monitor(state());
  // Twice the expected thumbnail size in both directions: 960 by 480 becomes 480 by 240, keeping
  // the proportions.
  ASSERT_TRUE(sim::other_program_copy_png(test::png_bytes(960, 480)));
  run_monitor_cycle(app(), loop_);
  auto rows = test::query_texts(db(), "SELECT content FROM clipboard_history");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].starts_with("data:image/png;base64,"));
  EXPECT_EQ(test::query_texts(db(), "SELECT preview FROM clipboard_history")[0], "");
  std::string thumb = test::query_texts(db(), "SELECT thumb FROM clipboard_history")[0];
  auto image = decode_image_limited(*decode_image_data_url(thumb));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 480u);
  EXPECT_EQ(image->height, 240u);
  auto changes = events("clipboard-change");
  ASSERT_EQ(changes.size(), 1u);
  // The event's content holds the thumbnail, while the full picture stays in the row.
  EXPECT_EQ(changes[0]["record"]["content"], thumb);
  // The announced row is the row as stored, mark for mark.
  auto stored = get_history_record(db(), changes[0]["record"]["id"].get<std::int64_t>());
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(changes[0], clipboard_change_payload(**stored, {}));
}

TEST_F(Capture, ALargePictureIsAnnouncedAtOnceAndAgainWithItsThumbnail) {
  loop_ = start_clipboard_monitor(state());
  // Large enough that the thumbnail is not ready in the same cycle, unlike the 960 by 480 picture
  // above.
  const auto png = test::png_bytes(1500, 800);
  ASSERT_TRUE(sim::other_program_copy_png(png));
  run_monitor_cycle(app(), loop_);
  // Announced before its thumbnail is made: the picture itself stands in for it meanwhile.
  auto first = events("clipboard-change");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0]["record"]["thumb"].is_null());
  const std::string content = test::query_texts(db(), "SELECT content FROM clipboard_history")[0];
  EXPECT_EQ(first[0]["record"]["content"], content);

  std::optional<nlohmann::json> second;
  // The thumbnail arrives outside the cycle, so this waits for it. Events with other names are
  // passed over, and each wait gets its own ten seconds before the loop gives up.
  while (auto e = events_->pop(std::chrono::seconds(10))) {
    if (e->name == "clipboard-change") {
      second = nlohmann::json::parse(e->data());
      break;
    }
  }
  ASSERT_TRUE(second) << "no second announcement";
  // The same id lets the second announcement stand for the first row instead of adding another.
  EXPECT_EQ((*second)["record"]["id"], first[0]["record"]["id"]);
  EXPECT_TRUE((*second)["removedIds"].empty());
  const std::string thumb = test::query_texts(db(), "SELECT thumb FROM clipboard_history")[0];
  EXPECT_EQ(thumb, make_thumbnail_data_url(content));
  EXPECT_EQ((*second)["record"]["content"], thumb);
}

// The same picture copied from a program that offers a PNG (with a text chunk a user never sees) and
// from one that offers a bitmap: one history row, moved to the top, holding no trace of the chunk.
TEST_F(Capture, TheSamePictureAsPngAndAsBitmapIsOneRow) {
  loop_ = start_clipboard_monitor(state());
  const std::uint32_t width = 320, height = 200;
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  // Alpha is 255 throughout. The colour bytes are the pixel number modulo 97 plus 0, 1 or 2, at
  // most 98: pixel 100 gives 3, 4, 5. As 320 is not a multiple of 97, each row is shifted against
  // the one above, so mixed-up rows or channels would change the picture.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i / 4 % 97 + i % 4);
  const auto png = test::png_with_text_chunk(*encode_rgba_png(rgba, width, height), "Author", "someone@example.com");

  // Both copies are built from the same pixels and differ only in their wrapping, so a single row
  // means that the wrapping does not reach the stored content.
  const std::vector<std::vector<sim::ForeignFormat>> copies = {
      {{"PNG", png}}, {{"CF_DIBV5", dibv5_block(width, height, rgba)}}};
  for (const auto& copy : copies) {
    platform::advance_clock_ms(5);
    ASSERT_TRUE(sim::other_program_copy(copy));
    run_monitor_cycle(app(), loop_);
  }
  const auto rows = test::query_texts(db(), "SELECT content FROM clipboard_history");
  ASSERT_EQ(rows.size(), 1u);
  // The search needs the decoded bytes, since base64 would hide the address even if the chunk were
  // still there.
  const auto stored = *decode_image_data_url(rows[0]);
  EXPECT_EQ(std::string(stored.begin(), stored.end()).find("someone@example.com"), std::string::npos);
  auto changes = events("clipboard-change");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1]["record"]["id"], changes[0]["record"]["id"]) << "the second copy moved the row to the top";
}

// The event's text is made without the JSON library's writer; the page must get the same text.
TEST(ClipboardChangeText, IsThePayloadsCompactTextByteForByte) {
  // Puts quotes, a newline, a tab, a backslash, Chinese text and a bare control byte into one
  // string, so a slip in any of these escapes shows as a difference.
  HistoryRecord text{7, "say \"hi\"\n\t\\ 你好 \x01 end", "text", "say \"hi\"", std::nullopt, 1700000000000, 1, 0,
                     std::nullopt, std::nullopt};
  HistoryRecord picture{8, "data:image/png;base64,iVBORw0KGgo=", "image", "", std::nullopt, 5, 0, 1, std::nullopt, 3};
  // Differs from the picture only in having a thumbnail, which isolates the choice of what the
  // event sends as content.
  HistoryRecord with_thumb = picture;
  with_thumb.thumb = "data:image/png;base64,AAAA";
  const struct {
    const char* name;
    std::optional<HistoryRecord> record;
    std::vector<std::int64_t> removed;
  } cases[] = {{"text to escape", text, {}},
               {"picture without thumbnail", picture, {1, 2}},
               {"picture shown by its thumbnail", with_thumb, {}},
               {"removals only", std::nullopt, {4, 5}}};
  for (const auto& c : cases)
    EXPECT_EQ(clipboard_change_text(c.record, c.removed), clipboard_change_payload(c.record, c.removed).dump())
        << c.name;
}

TEST_F(Capture, UnreadableContentIsRetriedThenAbandoned) {
  loop_ = start_clipboard_monitor(state());
  ASSERT_TRUE(sim::other_program_copy_text("x"));
  // Held without an end time, so each read fails until the release further down.
  sim::hold_clipboard(std::nullopt);
  run_monitor_cycle(app(), loop_);
  EXPECT_FALSE(state().monitor_state.lock()->pending_recovery);
  platform::advance_clock_ms(kUnreadableRecoveryMs);
  run_monitor_cycle(app(), loop_);
  EXPECT_TRUE(state().monitor_state.lock()->pending_recovery);
  // Only the remainder is added, which brings the time since the first failed read to exactly
  // kUnreadableAbandonMs.
  platform::advance_clock_ms(kUnreadableAbandonMs - kUnreadableRecoveryMs);
  run_monitor_cycle(app(), loop_);
  {
    auto monitor = state().monitor_state.lock();
    EXPECT_EQ(monitor->empty_read_abandons, 1u);
    EXPECT_FALSE(monitor->pending_recovery);
  }
  // "x" could be read from here on, so an empty history shows that the copy was given up and not
  // merely delayed.
  sim::release_clipboard_hold();
  run_monitor_cycle(app(), loop_);  // the abandoned number is not read again
  EXPECT_TRUE(history_contents().empty());
}

TEST_F(Capture, TrimRemovesTheOldestUnprotectedRow) {
  state().settings.lock()->max_items = 100;
  // "old0" gets the earliest time, 1000, and the first id, 1. The new copy makes 101 rows against
  // a limit of 100, so that row has to go and its id is the one reported.
  for (int i = 0; i < 100; ++i) test::insert_history(db(), "old" + std::to_string(i), "text", 1000 + i);
  loop_ = start_clipboard_monitor(state());
  copy_and_cycle("new");
  auto changes = events("clipboard-change");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["record"]["content"], "new");
  EXPECT_EQ(changes[0]["removedIds"], nlohmann::json::array({1}));
  EXPECT_EQ(test::query_i64(db(), "SELECT COUNT(*) FROM clipboard_history"), 100);
}

TEST_F(Capture, ANewRowTrimmedAtOnceIsNotAnnounced) {
  state().settings.lock()->max_items = 100;
  // The last argument pins the rows. They fill the limit by themselves, which leaves the new copy
  // as the only row that trimming may remove.
  for (int i = 0; i < 100; ++i) test::insert_history(db(), "pin" + std::to_string(i), "text", 1000 + i, 1);
  loop_ = start_clipboard_monitor(state());
  copy_and_cycle("new");
  // An event here would give the page a record that is no longer in the table.
  EXPECT_TRUE(events("clipboard-change").empty());
  EXPECT_EQ(test::query_i64(db(), "SELECT COUNT(*) FROM clipboard_history"), 100);
}

TEST_F(Capture, RepeatedPinnedFavoriteKeepsItsMarks) {
  loop_ = start_clipboard_monitor(state());
  copy_and_cycle("keep me");
  // Needs no WHERE, as the table holds one row at this point.
  ASSERT_TRUE(db().execute("UPDATE clipboard_history SET is_pinned = 1, is_favorite = 1, favorite_group_id = 7"));
  copy_and_cycle("other");
  copy_and_cycle("keep me");
  // Id 1 is the first copy's row; finding the marks there shows that the repeat moved the row and
  // did not replace it.
  auto record = get_history_record(db(), 1);
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->is_pinned, 1);
  EXPECT_EQ((*record)->favorite_group_id, 7);
}

TEST_F(Capture, ListenerWakesTheMonitorThread) {
  // The wake sender outlives a single test, so it is cleared before use and again at the end.
  reset_clipboard_wake_sender_for_tests();
  auto channel = std::make_shared<WakeChannel>();
  ASSERT_TRUE(set_clipboard_wake_sender(channel));
  std::thread listener(run_clipboard_listener);
  // Waits up to a second (200 times 5 ms) for the listener, since a copy made before it is active
  // would wake nobody.
  for (int i = 0; i < 200 && !LISTENER_ACTIVE.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(LISTENER_ACTIVE.load());
  std::thread monitor([this, channel] { run_clipboard_monitor(app(), channel); });
  // Gives the monitor time to take its starting sequence number; a copy made earlier would count
  // as already there and never be recorded.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The counter is not reset between tests, so only its growth by one is checked.
  const auto updates = LISTENER_UPDATE_COUNT.load();
  ASSERT_TRUE(sim::other_program_copy_text("via listener"));
  bool recorded = false;
  for (int i = 0; i < 200 && !recorded; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    recorded = test::query_i64(db(), "SELECT COUNT(*) FROM clipboard_history") == 1;
  }
  EXPECT_TRUE(recorded);
  EXPECT_EQ(LISTENER_UPDATE_COUNT.load(), updates + 1);
  // The flag has to be set before the wake, so that the monitor finds it when it comes round and
  // the join can return.
  state().quitting.store(true);
  channel->send();
  monitor.join();
  // The listener sits in its message loop, so it is ended by closing its window and not by the
  // quitting flag.
  platform::post_message(LISTENER_HWND.load(), platform::kWmClose);
  listener.join();
  EXPECT_FALSE(LISTENER_ACTIVE.load());
  reset_clipboard_wake_sender_for_tests();
}

TEST_F(Capture, ListenerFailureLeavesPollingMode) {
  // Makes the registration fail. The call then runs on the test's own thread, where a successful
  // listener would block until its window is closed.
  sim::set_clipboard_faults({.add_listener = 1});
  run_clipboard_listener();  // returns at once
  EXPECT_FALSE(LISTENER_ACTIVE.load());
  EXPECT_EQ(LISTENER_HWND.load(), 0u);
}

}  // namespace
}  // namespace vexlo
