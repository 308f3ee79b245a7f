#include "desktop/notes_window.hpp"

#include <gtest/gtest.h>

#include "desktop/desktop_fixture.hpp"
#include "desktop/main_window.hpp"
#include "desktop/notes_flush.hpp"
#include "desktop/panel.hpp"
#include "desktop/panel_events.hpp"
#include "desktop/scripted_pages.hpp"
#include "desktop/window_builder.hpp"

namespace vexlo {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::DesktopApp;
using test::eventually;
using test::FakeDesktopClock;
using test::ScriptedPage;

class NotesWindowTest : public ::testing::Test {
 protected:
  FakeDesktopClock clock;
  DesktopApp app;

  void SetUp() override {
    ASSERT_TRUE(create_main_window(app.handle()).has_value());
    app.state().settings.lock()->summon_position = "cursor";
    platform::set_cursor_pos({100, 100});
    show_main_panel_now(app.handle(), true, std::nullopt);
    // Focus moves between the panel and the side windows here. Without pin mode each move away starts
    // a blur-hide thread whose pauses would move the shared test clock on under a later test.
    app.state().pin_mode.store(true);
  }
  std::optional<PanelPosition> position_of(const std::string& label) {
    auto window = app.handle().get_window(label);
    if (!window) return std::nullopt;
    auto p = window->outer_position();
    return p ? std::optional<PanelPosition>(PanelPosition{p->x, p->y}) : std::nullopt;
  }
  std::vector<std::string> event_names(ScriptedPage& page) {
    std::vector<std::string> names;
    for (auto& [name, data] : page.events()) names.push_back(name);
    return names;
  }
};

TEST_F(NotesWindowTest, OpensBesideThePanelFollowsItAndClosesBackIntoTheTab) {
  ScriptedPage main_page(app.handle(), "main", Answer::Success);
  app.state().pin_mode.store(true);
  ASSERT_TRUE(open_notes_window(app.handle()).has_value());
  auto notes = app.handle().get_window("notes");
  ASSERT_TRUE(notes);
  EXPECT_EQ(position_of("notes"), (PanelPosition{528, 100})) << "right of the panel, 8 px apart";
  EXPECT_TRUE(notes->is_visible().value());
  EXPECT_TRUE(notes->is_always_on_top().value()) << "pin mode";
  EXPECT_EQ(platform::foreground_window(), notes->native_handle());
  ASSERT_TRUE(eventually([&] {
    auto names = event_names(main_page);
    return std::find(names.begin(), names.end(), "notes-detached") != names.end();
  }));
  EXPECT_EQ(main_page.flush_payloads().size(), 1u) << "the panel saved its note first";

  // Dragging the panel carries the notes window along.
  (void)app.handle().get_window("main")->set_position({150, 120});
  app.drain();
  EXPECT_EQ(position_of("notes"), (PanelPosition{578, 120}));

  // The system's close only hides it; the command closes it for good after its note was saved.
  ASSERT_TRUE(notes->close().has_value());
  app.drain();
  EXPECT_TRUE(app.handle().get_window("notes"));
  EXPECT_FALSE(notes->is_visible().value());
  ScriptedPage notes_page(app.handle(), "notes", Answer::Success, "notes_flushed_for_close");
  ASSERT_TRUE(close_notes_window(app.handle()).has_value());
  EXPECT_EQ(app.handle().get_window("notes"), nullptr);
  EXPECT_EQ(notes_page.flush_payloads().size(), 1u);
  ASSERT_TRUE(eventually([&] { return app.handle().get_window("main")->is_visible().value_or(false); }));
  EXPECT_TRUE(eventually([&] {
    auto names = event_names(main_page);
    return std::find(names.begin(), names.end(), "notes-restored") != names.end();
  }));
}

TEST_F(NotesWindowTest, AFailedSaveKeepsTheEditorWhereItIs) {
  {
    ScriptedPage main_page(app.handle(), "main", Answer::Failure);
    EXPECT_EQ(open_notes_window(app.handle()), std::unexpected(std::string(kNotesFlushFailedText)));
    EXPECT_EQ(app.handle().get_window("notes"), nullptr) << "no notes window without the panel's save";
  }
  ASSERT_TRUE(open_notes_window(app.handle()).has_value());
  ScriptedPage notes_page(app.handle(), "notes", Answer::Failure, "notes_flushed_for_close");
  EXPECT_EQ(close_notes_window(app.handle()), std::unexpected(std::string(kNotesFlushFailedText)));
  auto notes = app.handle().get_window("notes");
  ASSERT_TRUE(notes) << "the notes window stays";
  EXPECT_TRUE(notes->is_visible().value()) << "and is shown again";
}

}  // namespace
}  // namespace vexlo

namespace vexlo {
namespace {

TEST_F(NotesWindowTest, PreviewRedocksItselfExceptRightAfterAPanelMove) {
  auto preview = *app.handle().build_window(window_config(kPreviewWindowSpec, false));
  preview->on_window_event([this](const fw::WindowEvent& e) { handle_preview_window_event(app.handle(), e); });
  (void)preview->show();
  app.drain();
  // Moved by the user (the panel's own placement at its show counts as a panel move): put back beside it.
  clock.now += 250;
  (void)preview->set_position({1000, 700});
  app.drain();
  app.drain();  // the event of the re-dock's own move
  EXPECT_EQ(position_of("preview"), (PanelPosition{528, 100}));
  // The panel moves: the preview follows by the same amount, and its own move event is not answered.
  (void)app.handle().get_window("main")->set_position({110, 100});
  app.drain();
  EXPECT_EQ(position_of("preview"), (PanelPosition{538, 100}));
  (void)preview->set_position({900, 600});
  app.drain();
  EXPECT_EQ(position_of("preview"), (PanelPosition{900, 600})) << "within 249 ms of the panel move";
  clock.now += 250;
  (void)preview->set_position({901, 600});
  app.drain();
  EXPECT_EQ(position_of("preview"), (PanelPosition{538, 100}));
}

}  // namespace
}  // namespace vexlo
