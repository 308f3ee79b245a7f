/*
 * Covers what the app does with the clipboard at startup, the hooks it gives to upkeep, and the
 * path from a key press to the shortcut service. The suites share one fixture, with a history
 * database, an app and a simulated clipboard. Startup tests fill the history first, run the
 * restore, then inspect the clipboard.
 */
#include <gtest/gtest.h>

#include "clipboard/image_data_url.hpp"
#include "clipboard/startup.hpp"
#include "clipboard_fixture.hpp"

namespace vexlo {
namespace {

using Startup = test::ClipboardApp;

// The pinned entry at 3000 is passed over although it is newest; of the other two, the image at
// 2000 beats the text at 1000.
TEST_F(Startup, RestoresTheNewestUnpinnedEntryToAnEmptyClipboard) {
  test::insert_history(db(), png_data_url(test::png_bytes(4, 4)), "image", 2'000);
  test::insert_history(db(), "pinned and newer", "text", 3'000, 1);
  test::insert_history(db(), "older", "text", 1'000);
  restore_clipboard_at_startup(app());
  auto formats = sim::clipboard_state()["formats"];
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0]["name"], "PNG");
  // The restore is our own write: capture will not record it again.
  EXPECT_TRUE(state().self_write_guard.lock()->active);
}

TEST_F(Startup, LeavesAClipboardWithContentAlone) {
  test::insert_history(db(), "from history", "text", 1'000);
  ASSERT_TRUE(sim::other_program_copy_text("already there"));
  // Taken after the other program's copy, so an unchanged number proves the restore wrote nothing.
  const auto sequence = platform::clipboard_sequence_number();
  restore_clipboard_at_startup(app());
  EXPECT_EQ(platform::clipboard_sequence_number(), sequence);
  // An empty clipboard and an empty history: nothing to restore.
  sim::reset_clipboard();
  test::exec(db(), "DELETE FROM clipboard_history");
  restore_clipboard_at_startup(app());
  EXPECT_TRUE(sim::clipboard_state()["formats"].empty());
}

TEST_F(Startup, UpkeepHooksGiveThumbnailsAndFilesPreviews) {
  UpkeepContext context;
  provide_clipboard_upkeep_hooks(context);
  EXPECT_EQ(context.files_preview_text(context.format_files_content({"C:\\x\\a.txt"}, true)), "a.txt");
  // The 960 pixel wide picture comes back at 480, half its width.
  auto thumb = context.make_thumbnail_data_url(png_data_url(test::png_bytes(960, 10)));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(decode_image_limited(*decode_image_data_url(*thumb))->width, 480u);
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

using Hotkeys = test::ClipboardApp;

TEST_F(Hotkeys, TheKeyboardHandsRegisteredCombinationsToTheShortcutService) {
  std::vector<std::pair<std::string, fw::ShortcutState>> seen;
  // The handler must be in place before the chords are sent, as it fills the list checked below.
  app().shortcuts().set_handler(
      [&](const fw::Shortcut& s, fw::ShortcutState state) { seen.emplace_back(s.normalized(), state); });
  ASSERT_TRUE(app().shortcuts().register_shortcut("Alt+V"));
  ASSERT_TRUE(sim::user_chord("Alt+V"));
  ASSERT_TRUE(sim::user_chord("Ctrl+V"));  // not registered: goes to the window in front
  // Alt+V yields a press and a release, and Ctrl+V adds nothing, hence two.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<std::string, fw::ShortcutState>{"alt+KeyV", fw::ShortcutState::Pressed}));
  EXPECT_EQ(seen[1].second, fw::ShortcutState::Released);
}

}  // namespace
}  // namespace vexlo
