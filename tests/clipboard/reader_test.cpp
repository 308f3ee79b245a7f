#include <gtest/gtest.h>

#include "clipboard/clipboard_access.hpp"
#include "clipboard/files_content.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/image_data_url.hpp"
#include "clipboard/reader.hpp"
#include "clipboard_test_support.hpp"
#include "platform/clipboard.hpp"
#include "platform/sim/clipboard_sim.hpp"

namespace vexlo {
namespace {

using Kind = CaptureOutcome::Kind;

class ClipboardReader : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset_clipboard(); }
  void TearDown() override { sim::reset_clipboard(); }
};

TEST_F(ClipboardReader, TextLimitCountsUtf8Bytes) {
  ASSERT_TRUE(sim::other_program_copy_text(std::string(2'097'152, 'a')));
  auto at_limit = read_clipboard_state();
  EXPECT_EQ(at_limit.kind, Kind::Content);
  EXPECT_EQ(at_limit.content.size(), 2'097'152u);
  ASSERT_TRUE(sim::other_program_copy_text(std::string(2'097'153, 'a')));
  EXPECT_EQ(read_clipboard_state().kind, Kind::Skipped);
  // 699,051 characters of three bytes each: fewer characters than the limit, one byte too many.
  std::string han;
  for (int i = 0; i < 699'051; ++i) han += "中";
  ASSERT_TRUE(sim::other_program_copy_text(han));
  EXPECT_EQ(read_clipboard_state().kind, Kind::Skipped);
}

TEST_F(ClipboardReader, TextIsTakenAsReadUpToItsNul) {
  ASSERT_TRUE(sim::other_program_copy_text("  padded\n"));
  EXPECT_EQ(read_clipboard_state().content, "  padded\n");
  ASSERT_TRUE(sim::other_program_copy({{"CF_UNICODETEXT", {'a', 0, 0, 0, 'b', 0, 0, 0}}}));
  EXPECT_EQ(read_clipboard_state().content, "a");
  ASSERT_TRUE(sim::other_program_copy_text(" \t\r\n\u3000"));
  EXPECT_EQ(read_clipboard_state().kind, Kind::Unreadable);
  ASSERT_TRUE(sim::other_program_copy({{"HTML Format", html_format_block("<b>x</b>")}}));
  EXPECT_EQ(read_clipboard_state().kind, Kind::Unreadable);
}

TEST_F(ClipboardReader, FilesInDropOrderWithTheCutFlag) {
  ASSERT_TRUE(sim::other_program_copy_files({"C:\\b.txt", "C:\\a.txt"}, false));
  auto copied = read_clipboard_state();
  EXPECT_EQ(copied.content_type, "files");
  EXPECT_EQ(copied.content, format_files_content({"C:\\b.txt", "C:\\a.txt"}, false));
  ASSERT_TRUE(sim::other_program_copy_files({"C:\\b.txt", "C:\\a.txt"}, true));
  EXPECT_EQ(read_clipboard_state().content, format_files_content({"C:\\b.txt", "C:\\a.txt"}, true));

  std::vector<std::string> many;
  for (int i = 0; i < 201; ++i) many.push_back("C:\\f" + std::to_string(i));
  ASSERT_TRUE(sim::other_program_copy_files(many, false));
  EXPECT_EQ(read_clipboard_state().kind, Kind::Skipped);
  many.pop_back();
  ASSERT_TRUE(sim::other_program_copy_files(many, false));
  EXPECT_EQ(read_clipboard_state().kind, Kind::Content);

  ASSERT_TRUE(sim::other_program_copy_files({"C:\\ok", std::string(32'768, 'x')}, false));
  EXPECT_EQ(read_clipboard_state().content, format_files_content({"C:\\ok"}, false));
}

TEST_F(ClipboardReader, ImagesBecomePngDataUrlsAndTextWins) {
  ASSERT_TRUE(sim::other_program_copy_png(test::png_bytes(8, 4)));
  auto image = read_clipboard_state();
  ASSERT_EQ(image.kind, Kind::Content);
  EXPECT_EQ(image.content_type, "image");
  EXPECT_TRUE(image.content.starts_with("data:image/png;base64,"));
  auto decoded = decode_image_limited(*decode_image_data_url(image.content));
  EXPECT_EQ(decoded->width, 8u);

  std::vector<std::uint8_t> rgba(3 * 2 * 4, 200);
  ASSERT_TRUE(sim::other_program_copy({{"CF_DIBV5", dibv5_block(3, 2, rgba)}}));
  auto from_bitmap = read_clipboard_state();
  ASSERT_EQ(from_bitmap.kind, Kind::Content);
  EXPECT_EQ(to_rgba8(*decode_image_limited(*decode_image_data_url(from_bitmap.content))).pixels, rgba);

  ASSERT_TRUE(sim::other_program_copy({{"CF_UNICODETEXT", to_wide_nul("caption")}, {"PNG", test::png_bytes(2, 2)}}));
  EXPECT_EQ(read_clipboard_state().content_type, "text");
  ASSERT_TRUE(sim::other_program_copy({{"CF_DIBV5", std::vector<std::uint8_t>(100, 0)}}));
  EXPECT_EQ(read_clipboard_state().kind, Kind::Unreadable);
}

TEST_F(ClipboardReader, BusyAndEmptyStates) {
  EXPECT_EQ(read_clipboard_state().kind, Kind::Nothing);
  EXPECT_EQ(probe_clipboard().kind, "empty");
  ASSERT_TRUE(sim::other_program_copy_text("x"));
  EXPECT_EQ(probe_clipboard().kind, "none");
  sim::hold_clipboard(std::nullopt);
  EXPECT_EQ(probe_clipboard().kind, "busy");
  EXPECT_EQ(read_clipboard_state().kind, Kind::Unreadable);
  sim::release_clipboard_hold();
  // Reading never moves the sequence number.
  std::uint32_t before = platform::clipboard_sequence_number();
  EXPECT_EQ(read_clipboard_state().kind, Kind::Content);
  EXPECT_EQ(platform::clipboard_sequence_number(), before);
}

TEST_F(ClipboardReader, CopiesMarkedForMonitorsToSkipAreNotRead) {
  const std::vector<std::uint8_t> marker{1, 0, 0, 0};
  const std::vector<sim::ForeignFormat> copies[] = {
      {{"ExcludeClipboardContentFromMonitorProcessing", marker}, {"CF_UNICODETEXT", to_wide_nul("hunter2")}},
      // The marker counts wherever it stands among the formats, whatever its letter case.
      {{"CF_UNICODETEXT", to_wide_nul("hunter2")}, {"excludeclipboardcontentfrommonitorprocessing", {}}},
      {{"PNG", test::png_bytes(2, 2)}, {"ExcludeClipboardContentFromMonitorProcessing", marker}},
      {{"CF_HDROP", hdrop_block({"C:\\secret.kdbx"})}, {"ExcludeClipboardContentFromMonitorProcessing", marker}},
  };
  for (const auto& formats : copies) {
    SCOPED_TRACE(formats.front().name);
    ASSERT_TRUE(sim::other_program_copy(formats));
    testing::internal::CaptureStderr();
    auto outcome = read_clipboard_state();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.kind, Kind::Skipped);
    EXPECT_TRUE(outcome.content.empty());
    EXPECT_NE(log.find("] [INFO] [clipboard] 剪贴板内容标记为不供监视程序记录，已跳过"), std::string::npos) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
  }
  ASSERT_TRUE(sim::other_program_copy_text("plain"));
  EXPECT_EQ(read_clipboard_state().kind, Kind::Content);
}

}  // namespace
}  // namespace vexlo
