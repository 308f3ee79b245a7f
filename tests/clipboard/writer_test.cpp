#include <gtest/gtest.h>

#include <fmt/format.h>

#include "clipboard/files_content.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/image_data_url.hpp"
#include "clipboard/writer.hpp"
#include "clipboard_fixture.hpp"
#include "platform/clock.hpp"
#include "core/clock.hpp"
#include "util/base64.hpp"

namespace vexlo {
namespace {

using Json = nlohmann::json;

class Writer : public test::ClipboardApp {
 protected:
  // The formats now on the clipboard as (name, bytes).
  std::vector<std::pair<std::string, std::string>> clipboard() {
    std::vector<std::pair<std::string, std::string>> out;
    const Json state = sim::clipboard_state();
    for (auto& f : state["formats"]) {
      auto bytes = base64_decode(f["base64"].get<std::string>());
      out.emplace_back(f["name"].get<std::string>(), std::string(bytes->begin(), bytes->end()));
    }
    return out;
  }
  static std::string text(const ClipboardBytes& b) { return std::string(b.begin(), b.end()); }
};

TEST_F(Writer, EachContentTypeGetsItsFormats) {
  const std::string html = "<p>Hello</p><p>World</p>";
  const std::string rtf = "{\\rtf1 Hi\\par there}";
  const std::string files = format_files_content({"C:\\a.txt", "C:\\b"}, true);
  struct Case {
    std::optional<std::string> type;
    std::string content;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {std::nullopt, "plain\n", {{"CF_UNICODETEXT", text(to_wide_nul("plain\n"))}}},
      {"markdown", "# md", {{"CF_UNICODETEXT", text(to_wide_nul("# md"))}}},
      {"TEXT", "x", {{"CF_UNICODETEXT", text(to_wide_nul("x"))}}},
      {"html", html, {{"HTML Format", text(html_format_block(html))}, {"CF_UNICODETEXT", text(to_wide_nul("Hello\n\nWorld"))}}},
      {"html", "<img src=\"a.png\">", {{"HTML Format", text(html_format_block("<img src=\"a.png\">"))}}},
      {"rtf", rtf, {{"Rich Text Format", rtf + std::string(1, '\0')}, {"CF_UNICODETEXT", text(to_wide_nul("Hi\nthere"))}}},
      {"files", files, {{"CF_HDROP", text(hdrop_block({"C:\\a.txt", "C:\\b"}))}, {"Preferred DropEffect", std::string("\x02\0\0\0", 4)}}},
      {"files", format_files_content({"C:\\a.txt"}, false), {{"CF_HDROP", text(hdrop_block({"C:\\a.txt"}))}, {"Preferred DropEffect", std::string("\x01\0\0\0", 4)}}},
  };
  for (auto& c : cases) {
    ASSERT_TRUE(write_clipboard_item(app(), c.content, c.type, false)) << c.type.value_or("none");
    EXPECT_EQ(clipboard(), c.want) << c.type.value_or("none");
  }
}

TEST_F(Writer, ImagesArePublishedAsPngAndBitmap) {
  ASSERT_TRUE(write_clipboard_item(app(), png_data_url(test::png_bytes(5, 3)), "image", false));
  auto formats = clipboard();
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0].first, "PNG");
  EXPECT_EQ(formats[1].first, "CF_DIBV5");
  EXPECT_EQ(formats[1].second.size(), 124u + 5 * 3 * 4);
  EXPECT_EQ(write_clipboard_item(app(), "data:image/png;base64,AAAA", "image", false).error(),
            "BusinessError: 图片数据损坏或为空，无法写入剪贴板");
}

TEST_F(Writer, ErrorTextsAndNothingRecordedOnFailure) {
  EXPECT_EQ(write_clipboard_item(app(), "{\"paths\":[]}", "files", false).error(),
            "BusinessError: 文件条目数据损坏，无法粘贴");
  sim::set_clipboard_faults({.set_data = -1});
  EXPECT_EQ(write_clipboard_item(app(), "<b>x</b>", "html", false).error(), "BusinessError: 写入富文本到剪贴板失败");
  EXPECT_EQ(write_clipboard_item(app(), "{\\rtf1 x}", "rtf", false).error(), "BusinessError: 写入 RTF 到剪贴板失败");
  EXPECT_EQ(write_clipboard_item(app(), format_files_content({"C:\\a"}, false), "files", false).error(),
            "BusinessError: 当前环境无法把文件写入剪贴板");
  EXPECT_EQ(write_clipboard_item(app(), "t", "text", false).error(), "写入文本到剪贴板失败");
  EXPECT_TRUE(write_clipboard_item(app(), png_data_url(test::png_bytes(2, 2)), "image", false)
                  .error()
                  .starts_with("写入图片到剪贴板失败: "));
  EXPECT_FALSE(state().self_write_guard.lock()->active);
  sim::set_clipboard_faults({});

  // Without the main window text needs an owner and fails; images do not.
  ASSERT_TRUE(main_->destroy());
  EXPECT_EQ(write_clipboard_item(app(), "t", std::nullopt, false).error(), "写入文本到剪贴板失败");
  EXPECT_TRUE(write_clipboard_item(app(), png_data_url(test::png_bytes(2, 2)), "image", false));
}

// A write the user asked for waits out a program that keeps the clipboard open a while (the system's
// clipboard service, an office program, a remote session), and names the holder when it gives up. Every
// form, the image included, is written with the panel's window as the clipboard's owner.
TEST_F(Writer, ABusyClipboardIsWaitedForAndItsHolderLogged) {
  const std::string image = png_data_url(test::png_bytes(2, 2));
  for (const char* type : {"text", "html", "files", "image"}) {
    std::string content = std::string(type) == "files" ? format_files_content({"C:\\a"}, false)
                          : std::string(type) == "image" ? image
                                                         : "<b>x</b>";
    sim::hold_clipboard(std::chrono::milliseconds(300));
    ASSERT_TRUE(write_clipboard_item(app(), content, type, false)) << type;
    EXPECT_EQ(sim::clipboard_state()["owner"], main_->native_handle()) << type;
  }

  platform::WindowInfo info;
  info.pid = sim::kOtherProgramPid;
  info.title = "远程桌面";
  auto holder = platform::create_window(info);
  sim::hold_clipboard(std::nullopt, holder);
  testing::internal::CaptureStderr();
  EXPECT_EQ(write_clipboard_item(app(), "t", "text", false).error(), "写入文本到剪贴板失败");
  EXPECT_TRUE(write_clipboard_item(app(), image, "image", false).error().starts_with("写入图片到剪贴板失败: "));
  std::string log = testing::internal::GetCapturedStderr();
  sim::release_clipboard_hold();
  platform::destroy_window(holder);
  const std::string line = fmt::format("[WARN] [clipboard] 剪贴板被占用，打开失败: 窗口 {:#x}（进程 4242，标题 \"远程桌面\"）", holder);
  std::size_t count = 0;
  for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << "one line for each write, the text write not tried again after waiting:\n" << log;
}

TEST_F(Writer, OnlyTheDropEffectFailingStillSucceeds) {
  sim::set_clipboard_faults({.set_data = 1, .set_data_format = platform::register_clipboard_format("Preferred DropEffect")});
  ASSERT_TRUE(write_clipboard_item(app(), format_files_content({"C:\\a"}, true), "files", false));
  EXPECT_EQ(clipboard().size(), 1u);
}

TEST_F(Writer, GuardRecordsTheSequenceNumberOfTheWrite) {
  const std::int64_t before = now_unix_ms();
  ASSERT_TRUE(write_clipboard_item(app(), "<i>x</i>", "html", false));
  auto guard = state().self_write_guard.snapshot();
  EXPECT_TRUE(guard.active);
  EXPECT_EQ(guard.seq, platform::clipboard_sequence_number());
  EXPECT_GE(guard.expires_at - before, kSelfWriteGuardMs);
  EXPECT_LE(guard.expires_at - now_unix_ms(), kSelfWriteGuardMs);
}

TEST_F(Writer, SensitiveWritesAreMarkedAndClearedOnlyWhileStillThere) {
  ASSERT_TRUE(write_clipboard_item(app(), "secret", "text", true));
  auto formats = clipboard();
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[0], (std::pair<std::string, std::string>{"ExcludeClipboardContentFromMonitorProcessing", "\x01"}));
  const std::uint32_t first = *state().sensitive_clipboard.lock()->sequence;

  // A later write makes the older clearing do nothing.
  ASSERT_TRUE(write_clipboard_item(app(), "secret 2", "text", true));
  clear_sensitive_clipboard(state(), true, first);
  EXPECT_EQ(clipboard().size(), 2u);

  // The user's own copy replaces the secret: only the mark goes.
  ASSERT_TRUE(sim::other_program_copy_text("mine"));
  clear_sensitive_clipboard(state(), false, 0);
  EXPECT_FALSE(state().sensitive_clipboard.lock()->sequence);
  EXPECT_EQ(clipboard().size(), 1u);

  // Still there at exit: emptied.
  ASSERT_TRUE(write_clipboard_item(app(), "secret 3", "text", true));
  clear_sensitive_clipboard(state(), false, 0);
  EXPECT_TRUE(clipboard().empty());

  // A non-sensitive write clears the mark, so the exit leaves the new content alone.
  ASSERT_TRUE(write_clipboard_item(app(), "secret 4", "text", true));
  ASSERT_TRUE(write_clipboard_item(app(), "plain", "text", false));
  clear_sensitive_clipboard(state(), false, 0);
  EXPECT_EQ(clipboard().size(), 1u);
}

TEST_F(Writer, ABusyClipboardIsClosedAgainAndLogged) {
  ASSERT_TRUE(write_clipboard_item(app(), "secret", "text", true));
  sim::set_clipboard_faults({.empty = -1});
  clear_sensitive_clipboard(state(), false, 0);
  sim::set_clipboard_faults({});
  EXPECT_TRUE(state().sensitive_clipboard.lock()->sequence.has_value());
  EXPECT_EQ(sim::clipboard_state()["open_by"], nullptr);
  EXPECT_TRUE(platform::open_clipboard(0));
  platform::close_clipboard();
}

}  // namespace
}  // namespace vexlo
