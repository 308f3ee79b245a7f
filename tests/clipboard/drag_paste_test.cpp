#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/dispatch.hpp"
#include "clipboard/files_content.hpp"
#include "mouse_fixture.hpp"
#include "platform/clipboard.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;

const Json kEnd = {{"active", false}, {"dragging", false}, {"outside", false}};
Json drag(bool outside) { return {{"active", true}, {"dragging", true}, {"outside", outside}}; }

class DragPaste : public test::MouseApp {
 protected:
  void SetUp() override {
    test::MouseApp::SetUp();
    // The 30-second timers wait until a test lets them go.
    // Shared with the timer threads, which may still be waking after this test has ended.
    gate_ = std::make_shared<Gate>();
    set_drag_expiry_wait([gate = gate_](std::uint64_t) {
      std::unique_lock lock(gate->mutex);
      gate->cv.wait(lock, [&] { return gate->open; });
    });
    editor_ = add_window(999, {panel_.right + 10, panel_.top, panel_.right + 600, panel_.bottom});
    ASSERT_TRUE(main_->show());
    press_ = {panel_.left + 50, panel_.top + 50};
  }
  void TearDown() override {
    release_timers();
    set_drag_expiry_wait(nullptr);
    test::MouseApp::TearDown();
  }
  void release_timers() {
    std::lock_guard lock(gate_->mutex);
    gate_->open = true;
    gate_->cv.notify_all();
  }
  // The user presses the button on an entry; the panel then asks for the session.
  CommandResult begin(Json item) {
    mouse(platform::kWmLButtonDown, press_.x, press_.y);
    return begin_without_press(std::move(item));
  }
  CommandResult begin_without_press(Json item) {
    if (!item.contains("screenX")) {
      item["screenX"] = press_.x;
      item["screenY"] = press_.y;
    }
    return run_command(*find_command("begin_drag_paste"), Json{{"item", item}}, CommandContext{app(), "main"});
  }
  // The drag-paste-state payloads until the end of the session is reported (or the time is up).
  std::vector<Json> until_end(std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    std::vector<Json> out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = events_->pop(std::chrono::milliseconds(50));
      if (!e || e->name != "drag-paste-state") continue;
      out.push_back(Json::parse(e->data()));
      if (out.back() == kEnd) break;
    }
    return out;
  }
  std::int32_t outside_x() const { return panel_.right + 100; }

  platform::Hwnd editor_ = 0;
  platform::Point press_;
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };
  std::shared_ptr<Gate> gate_;
};

TEST_F(DragPaste, DroppedOnAForeignWindowPastesThere) {
  ASSERT_TRUE(begin({{"content", "dragged text"}, {"contentType", "text"}}));
  EXPECT_TRUE(DRAG_TRACKING.load());
  mouse(platform::kWmMouseMove, outside_x(), press_.y);
  ::testing::internal::CaptureStderr();
  mouse(platform::kWmLButtonUp, outside_x(), press_.y);
  EXPECT_EQ(until_end(), (std::vector<Json>{drag(true), kEnd}));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(fmt::format("[drag-paste] 已粘贴到光标下窗口 {}", editor_)), std::string::npos) << log;
  auto pastes = sim::pastes_state();
  ASSERT_EQ(pastes.size(), 1u);
  EXPECT_EQ(pastes[0]["hwnd"], editor_);
  EXPECT_EQ(pastes[0]["text"], "dragged text");
  EXPECT_FALSE(panel_visible());
  EXPECT_FALSE(DRAG_TRACKING.load());
  EXPECT_FALSE(state().paste_hide_active.load());
  EXPECT_FALSE(state().drag_paste.snapshot().has_value());
}

TEST_F(DragPaste, DragStartsAtEightPixelsFromThePress) {
  struct Case {
    std::int32_t dx, dy;
    bool drags;
  } cases[] = {{7, 0, false}, {0, -7, false}, {8, 0, true}, {6, 6, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(begin({{"content", "t"}, {"contentType", "text"}}));
    mouse(platform::kWmMouseMove, press_.x + c.dx, press_.y + c.dy);
    EXPECT_EQ(state().drag_paste.snapshot()->dragging, c.drags) << c.dx << "," << c.dy;
    mouse(platform::kWmLButtonUp, press_.x + c.dx, press_.y + c.dy);
    auto want = c.drags ? std::vector<Json>{drag(false), kEnd} : std::vector<Json>{kEnd};
    EXPECT_EQ(until_end(), want) << c.dx << "," << c.dy;
  }
  EXPECT_TRUE(sim::pastes_state().empty());
}

TEST_F(DragPaste, OutAndBackIntoThePanelPastesNothing) {
  const auto sequence = platform::clipboard_sequence_number();
  ASSERT_TRUE(begin({{"content", "t"}, {"contentType", "text"}}));
  mouse(platform::kWmMouseMove, outside_x(), press_.y);
  mouse(platform::kWmMouseMove, outside_x() + 30, press_.y);  // still outside: no report
  mouse(platform::kWmMouseMove, press_.x, press_.y + 20);
  mouse(platform::kWmLButtonUp, press_.x, press_.y + 20);
  EXPECT_EQ(until_end(), (std::vector<Json>{drag(true), drag(false), kEnd}));
  EXPECT_EQ(platform::clipboard_sequence_number(), sequence);
  EXPECT_TRUE(panel_visible());
}

TEST_F(DragPaste, WithoutAPressPointAPressNeverBecomesADrag) {
  ASSERT_TRUE(begin({{"content", "t"}, {"contentType", "text"}, {"screenX", nullptr}, {"screenY", 3}}));
  mouse(platform::kWmMouseMove, outside_x(), press_.y);
  mouse(platform::kWmLButtonUp, outside_x(), press_.y);
  EXPECT_EQ(until_end(), std::vector<Json>{kEnd});
  EXPECT_TRUE(sim::pastes_state().empty());
}

TEST_F(DragPaste, DropWithoutAForeignTargetWritesButTypesNothing) {
  auto own = add_window(platform::current_process_id(), {0, 900, 300, 1000});
  (void)own;
  const platform::Point drops[] = {{10, 950}, {1900, 1070}};
  for (auto drop : drops) {
    ASSERT_TRUE(main_->show());
    ASSERT_TRUE(begin({{"content", "kept"}, {"contentType", "text"}}));
    mouse(platform::kWmMouseMove, drop.x, drop.y);
    ::testing::internal::CaptureStderr();
    mouse(platform::kWmLButtonUp, drop.x, drop.y);
    EXPECT_EQ(until_end().back(), kEnd);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[drag-paste] 无法恢复目标焦点，已取消按键发送"), std::string::npos) << drop.x;
  }
  EXPECT_TRUE(sim::pastes_state().empty());
  EXPECT_TRUE(sim::input_state().empty());
  auto formats = sim::clipboard_state()["formats"];
  ASSERT_FALSE(formats.empty());
}

TEST_F(DragPaste, PinModeAtThePressKeepsThePanelThroughThePaste) {
  state().pin_mode.store(true);
  ASSERT_TRUE(begin({{"content", "t"}, {"contentType", "text"}}));
  state().pin_mode.store(false);
  mouse(platform::kWmMouseMove, outside_x(), press_.y);
  mouse(platform::kWmLButtonUp, outside_x(), press_.y);
  EXPECT_EQ(until_end().back(), kEnd);
  EXPECT_TRUE(panel_visible());
  EXPECT_EQ(sim::pastes_state().size(), 1u);
}

TEST_F(DragPaste, RefusedPressesOpenNoSession) {
  auto gone = (dir_.path() / "gone.txt").string();
  std::string files = format_files_content({gone}, false);
  test::insert_history(db(), files, "files", 1);
  auto refused = begin({{"content", files}, {"contentType", "files"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "BusinessError: 文件不可访问，条目已自动清除");
  auto bad_type = begin({{"content", "t"}, {"contentType", "TEXT"}});
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error(), "内容类型参数无效");
  EXPECT_FALSE(state().drag_paste.snapshot().has_value());
  EXPECT_FALSE(DRAG_TRACKING.load());

  // An armed session is replaced; a dragging one refuses the next press.
  ASSERT_TRUE(begin({{"content", "first"}, {"contentType", "text"}}));
  ASSERT_TRUE(begin({{"content", "second"}, {"contentType", "text"}}));
  EXPECT_EQ(state().drag_paste.snapshot()->item.content, "second");
  mouse(platform::kWmMouseMove, outside_x(), press_.y);
  auto busy = begin({{"content", "third"}, {"contentType", "text"}});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "已有拖拽操作正在进行，请先松开鼠标");
  EXPECT_EQ(state().drag_paste.snapshot()->item.content, "second");
}

TEST_F(DragPaste, AnImageEntryCarriesItsFullStoredImage) {
  const std::string full = "data:image/png;base64,RlVMTA==";
  auto id = test::insert_history(db(), full, "image", 1);
  ASSERT_TRUE(begin({{"content", "data:image/png;base64,VEhVTUI="}, {"contentType", "image"}, {"recordId", id}}));
  EXPECT_EQ(state().drag_paste.snapshot()->item.content, full);
  auto vanished = begin({{"content", "x"}, {"contentType", "image"}, {"recordId", id + 100}});
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error(), "BusinessError: 该条目已被删除，无法取回原图");
  EXPECT_EQ(state().drag_paste.snapshot()->item.content, full);
}

TEST_F(DragPaste, ASessionEndsThirtySecondsAfterThePress) {
  ASSERT_TRUE(begin({{"content", "t"}, {"contentType", "text"}}));
  mouse(platform::kWmMouseMove, outside_x(), press_.y);
  EXPECT_EQ(until_end(std::chrono::milliseconds(200)), std::vector<Json>{drag(true)});
  release_timers();
  EXPECT_EQ(until_end(), std::vector<Json>{kEnd});
  EXPECT_FALSE(state().drag_paste.snapshot().has_value());
  EXPECT_FALSE(DRAG_TRACKING.load());
  // The late release only clears the tracking.
  mouse(platform::kWmLButtonUp, outside_x(), press_.y);
  EXPECT_TRUE(until_end(std::chrono::milliseconds(200)).empty());
  EXPECT_TRUE(sim::pastes_state().empty());
}

TEST_F(DragPaste, APressAlreadyReleasedNeverBecomesADrop) {
  // The release reached the mouse worker before the panel's request: the session ends at once.
  mouse(platform::kWmLButtonDown, press_.x, press_.y);
  mouse(platform::kWmLButtonUp, press_.x, press_.y);
  ASSERT_TRUE(begin_without_press({{"content", "late"}, {"contentType", "text"}}));
  EXPECT_EQ(until_end(), std::vector<Json>{kEnd});
  EXPECT_FALSE(state().drag_paste.snapshot().has_value());
  EXPECT_FALSE(DRAG_TRACKING.load());

  // A session whose button went up unseen (the release was lost) ends at the next buttonless move,
  // and a click over another window afterwards pastes nothing.
  ASSERT_TRUE(begin({{"content", "late"}, {"contentType", "text"}}));
  LEFT_BUTTON_DOWN.store(false);
  mouse(platform::kWmMouseMove, outside_x(), press_.y);
  EXPECT_EQ(until_end(), std::vector<Json>{kEnd});
  EXPECT_FALSE(state().drag_paste.snapshot().has_value());
  mouse(platform::kWmLButtonDown, outside_x(), press_.y);
  mouse(platform::kWmLButtonUp, outside_x(), press_.y);
  EXPECT_TRUE(until_end(std::chrono::milliseconds(200)).empty());
  EXPECT_TRUE(sim::pastes_state().empty());
}

}  // namespace
}  // namespace vexlo
