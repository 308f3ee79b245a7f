#include <gtest/gtest.h>
#include <zlib.h>

#include <tuple>

#include "clipboard/clipboard_access.hpp"
#include "clipboard/files_content.hpp"
#include "clipboard/formats.hpp"
#include "clipboard/image_data_url.hpp"
#include "clipboard/reader.hpp"
#include "clipboard_test_support.hpp"
#include "media/bitmap_fixture.hpp"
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
  // The length is counted from the UTF-16 units before anything is converted: a pair is four bytes, an
  // unpaired surrogate the three of U+FFFD; white space alone is no text however long.
  struct Case {
    const char* what;
    std::u16string units;
    Kind kind;
  } cases[] = {
      {"pairs up to the limit", [] { std::u16string u; for (int i = 0; i < 524'288; ++i) u += u"\U0001F600"; return u; }(),
       Kind::Content},
      {"pairs, an unpaired surrogate and a letter: at the limit", [] { std::u16string u = u"\xD800" u"a"; for (int i = 0; i < 524'287; ++i) u += u"\U0001F600"; return u; }(),
       Kind::Content},
      {"one letter more", [] { std::u16string u = u"\xD800" u"ab"; for (int i = 0; i < 524'287; ++i) u += u"\U0001F600"; return u; }(),
       Kind::Skipped},
      {"3 MB of spaces", std::u16string(3'000'000, u' '), Kind::Unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> block;
    for (char16_t u : c.units) block.insert(block.end(), {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)});
    block.insert(block.end(), {0, 0});
    ASSERT_TRUE(sim::other_program_copy({{"CF_UNICODETEXT", block}}));
    EXPECT_EQ(read_clipboard_state().kind, c.kind);
  }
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

// The PNG with one more chunk of `size` bytes of the private type "vxLo" right after its header.
std::vector<std::uint8_t> with_private_chunk(std::vector<std::uint8_t> png, std::size_t size) {
  std::vector<std::uint8_t> chunk = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                     static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size),
                                     'v', 'x', 'L', 'o'};
  chunk.resize(chunk.size() + size, 7);
  const auto crc = crc32(0, chunk.data() + 4, static_cast<unsigned>(size + 4));
  for (int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature (8) and IHDR (25)
  return png;
}

// The PNG's header changed to state another size (its CRC made right again).
std::vector<std::uint8_t> stating_size(std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  const auto crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

// One picture is one content whatever format it came in: an offered PNG is decoded and encoded again as
// a bitmap's pixels are, and nothing of the offered file but its pixels is kept. A large one's rows pass
// through a ring of rows while they are compressed (a tall one fills it several times over; an interlaced
// one is held whole), and so do the stored picture's for its thumbnail. A PNG that does not decode, or that states more pixels than a capture takes, gives
// way to the bitmap beside it, and alone it is unreadable, as a bitmap of that size is.
TEST_F(ClipboardReader, APictureGivesOneContentWhetherOfferedAsPngOrBitmap) {
  const std::string secret = "C:\\Users\\someone\\private\\plan.psd";
  struct Case {
    const char* what;
    std::uint32_t width, height;
    bool thumb_later, interlaced;
  };
  for (const Case c : {Case{"small, thumbnail at once", 400, 300, false, false},
                       Case{"large, thumbnail later", 1500, 800, true, false},
                       Case{"taller than the rows held while it decodes", 300, 16000, true, false},
                       Case{"large and interlaced", 1500, 800, true, true}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> rgba(std::size_t{c.width} * c.height * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 7 / 5 + i / 4096);
    const auto png = test::png_with_text_chunk(
        c.interlaced ? test::interlaced_png(rgba, c.width, c.height)
                     : *encode_png(DecodedImage{c.width, c.height, PixelLayout::Rgba, 8, rgba}),
        "Source", secret);
    const auto bitmap = dibv5_block(c.width, c.height, rgba);
    ASSERT_TRUE(sim::other_program_copy_png(png));
    const auto as_png = read_clipboard_state();
    ASSERT_TRUE(sim::other_program_copy({{"CF_DIBV5", bitmap}}));
    const auto as_bitmap = read_clipboard_state();
    ASSERT_EQ(as_png.kind, Kind::Content);
    EXPECT_EQ(as_png.content, as_bitmap.content) << "the same stored bytes, so the same hash";
    EXPECT_EQ(as_png.thumb_later, c.thumb_later);
    EXPECT_EQ(as_png.thumb, as_bitmap.thumb);
    const auto stored = *decode_image_data_url(as_png.content);
    EXPECT_EQ(std::string(stored.begin(), stored.end()).find("tEXt"), std::string::npos);
    EXPECT_TRUE(to_rgba8(*decode_image_limited(stored)).pixels == rgba);
    if (!c.thumb_later) {
      EXPECT_EQ(as_png.thumb, make_thumbnail_data_url(as_png.content));
    } else {
      // Made after the announcement from the stored picture's rows as they are decoded: the thumbnail
      // of the whole picture.
      EXPECT_EQ(make_thumbnail_data_url(as_png.content), thumbnail_data_url_of(*decode_image_limited(stored), as_png.content));
    }

    auto damaged = png;
    damaged[damaged.size() / 2] ^= 0xFF;
    const std::pair<const char*, std::vector<std::uint8_t>> refused[] = {
        {"damaged", damaged},
        {"cut short", std::vector<std::uint8_t>(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2))},
        {"4097 x 4096 pixels", stating_size(png, 4097, 4096)},
    };
    for (const auto& [what, bytes] : refused) {
      SCOPED_TRACE(what);
      ASSERT_TRUE(sim::other_program_copy({{"PNG", bytes}, {"CF_DIBV5", bitmap}}));
      EXPECT_EQ(read_clipboard_state().content, as_bitmap.content);
      ASSERT_TRUE(sim::other_program_copy({{"PNG", bytes}}));
      EXPECT_EQ(read_clipboard_state().kind, Kind::Unreadable);
    }
  }
}

TEST_F(ClipboardReader, ABitmapIsStoredAsAPngOfItsPixels) {
  // Small pictures are decoded whole for their thumbnail; large ones are compressed from the bitmap's rows.
  struct Case {
    std::uint32_t width, height;
    int bits;  // 0: the writer's own V5 bitmap (32 bits with alpha, bottom-up)
    bool top_down, later;
  };
  for (const Case c : {Case{300, 200, 0, false, false}, Case{301, 200, 24, true, false}, Case{1300, 900, 0, false, true},
                       Case{1301, 900, 24, true, true}, Case{1300, 901, 24, false, true}, Case{1300, 900, 32, true, true}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " bits " << c.bits << (c.top_down ? " top-down" : ""));
    std::vector<std::uint8_t> rgba(std::size_t{c.width} * c.height * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 / 5 + i / 4096);
    auto dib = c.bits ? test::bitmap_of(rgba, c.width, c.height, c.bits, c.top_down) : dibv5_block(c.width, c.height, rgba);
    if (c.bits == 24)
      for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    ASSERT_TRUE(sim::other_program_copy({{"CF_DIBV5", dib}}));
    auto got = read_clipboard_state();
    ASSERT_EQ(got.kind, Kind::Content);
    EXPECT_TRUE(to_rgba8(*decode_image_limited(*decode_image_data_url(got.content))).pixels == rgba);
    EXPECT_EQ(got.thumb_later, c.later);
    if (!c.later) {
      EXPECT_EQ(got.thumb, make_thumbnail_data_url(got.content));
    }
  }
}

TEST_F(ClipboardReader, TheMemoryAPictureIsReadIntoIsGivenBackOnceCapturesPause) {
  const std::vector<std::uint8_t> first(64 * 48 * 4, 200), second(32 * 16 * 4, 15);
  ASSERT_TRUE(sim::other_program_copy_png(*encode_rgba_png(first, 64, 48)));
  ASSERT_EQ(read_clipboard_state().kind, Kind::Content);
  // The next picture, smaller than the last, is read whole and alone into the same memory.
  ASSERT_TRUE(sim::other_program_copy_png(*encode_rgba_png(second, 32, 16)));
  auto got = read_clipboard_state();
  ASSERT_EQ(got.kind, Kind::Content);
  EXPECT_EQ(to_rgba8(*decode_image_limited(*decode_image_data_url(got.content))).pixels, second);
  const auto read_at = std::chrono::steady_clock::now();
  EXPECT_FALSE(release_idle_picture_memory(read_at + std::chrono::seconds(9)));
  EXPECT_TRUE(release_idle_picture_memory(read_at + std::chrono::seconds(11)));
  EXPECT_FALSE(release_idle_picture_memory(read_at + std::chrono::seconds(12)));  // nothing kept
  ASSERT_TRUE(sim::other_program_copy_png(*encode_rgba_png(first, 64, 48)));
  got = read_clipboard_state();
  ASSERT_EQ(got.kind, Kind::Content);
  EXPECT_EQ(to_rgba8(*decode_image_limited(*decode_image_data_url(got.content))).pixels, first);
}

TEST_F(ClipboardReader, ABitmapTooLargeWhenQuicklyCompressedIsCompressedHarder) {
  // Rows that wander a step at a time: nearly 3 MB filtered against the row above, about 1 MB against
  // the pixel to the left.
  const std::uint32_t width = 1200, height = 1000;
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  std::uint32_t state = 7;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t v[3] = {static_cast<std::uint8_t>(y * 3), static_cast<std::uint8_t>(y * 5), static_cast<std::uint8_t>(y * 7)};
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = rgba.data() + (std::size_t{y} * width + x) * 4;
      for (int c = 0; c < 3; ++c) {
        state = state * 1103515245u + 12345u;
        px[c] = v[c] = static_cast<std::uint8_t>(v[c] + (state >> 30) % 3 - 1);
      }
      px[3] = 255;
    }
  }
  ASSERT_GT(png_data_url_size(encode_rgba_png_quickly(rgba, width, height)->size()), kMaxClipboardTextBytes);
  ASSERT_TRUE(sim::other_program_copy({{"CF_DIBV5", dibv5_block(width, height, rgba)}}));
  auto got = read_clipboard_state();
  ASSERT_EQ(got.kind, Kind::Content);
  EXPECT_LE(got.content.size(), kMaxClipboardTextBytes);
  EXPECT_TRUE(to_rgba8(*decode_image_limited(*decode_image_data_url(got.content))).pixels == rgba);
}

TEST_F(ClipboardReader, APngTooLargeAsOfferedIsEncodedAgain) {
  // 2 MiB of extra data that the picture does not need: without it the picture fits easily.
  const auto plain = test::png_bytes(64, 48);
  const auto padded = with_private_chunk(plain, 2'000'000);
  ASSERT_TRUE(sim::other_program_copy_png(padded));
  auto got = read_clipboard_state();
  ASSERT_EQ(got.kind, Kind::Content);
  EXPECT_LT(got.content.size(), 100'000u);
  EXPECT_EQ(decode_image_limited(*decode_image_data_url(got.content))->pixels, decode_image_limited(plain)->pixels);

  // Noise does not compress: such a picture stays too large and is refused.
  std::vector<std::uint8_t> noise(800 * 800 * 4);
  std::uint32_t state = 1;
  for (auto& b : noise) b = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  ASSERT_TRUE(sim::other_program_copy_png(*encode_rgba_png(noise, 800, 800)));
  EXPECT_EQ(read_clipboard_state().kind, Kind::Skipped);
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
