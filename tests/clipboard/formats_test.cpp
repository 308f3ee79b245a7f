/*
 * Checks the byte blocks made for the clipboard's formats against their fixed layouts: offsets,
 * terminators and little-endian units. The expected bytes are written out or computed here from
 * the fragment's length, so the builders are not tested against themselves. Only wide text is also
 * read back.
 */
#include <gtest/gtest.h>

#include <string>

#include "clipboard/formats.hpp"

namespace vexlo {
namespace {

std::string as_text(const ClipboardBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Takes at most ten digits: the padding length is unsigned and would wrap for more.
std::string fmt_10(std::size_t v) {
  std::string digits = std::to_string(v);
  return std::string(10 - digits.size(), '0') + digits;
}

TEST(ClipboardFormats, HtmlFormatHeaderOffsetsCountUtf8Bytes) {
  for (std::string fragment : {std::string(""), std::string("<b>x</b>"), std::string("中文<i>é</i>"),
                               std::string(5000, 'a')}) {
    SCOPED_TRACE(fragment.substr(0, 20));
    ClipboardBytes block = html_format_block(fragment);
    const std::size_t n = fragment.size();
    // 105 bytes of header, two wrappers of 32 and the final NUL make 170. For the 15-byte fragment
    // with 中文 the header gives 152 as EndFragment and 184 as EndHTML, which leaves the NUL out.
    ASSERT_EQ(block.size(), n + 170);
    EXPECT_EQ(block.back(), 0);
    std::string text = as_text(block);
    std::string header = text.substr(0, 105);
    EXPECT_EQ(header, "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:" + fmt_10(n + 169) +
                          "\r\nStartFragment:0000000137\r\nEndFragment:" + fmt_10(n + 137) + "\r\n");
    EXPECT_EQ(text.substr(105, 32), "<html><body><!--StartFragment-->");
    EXPECT_EQ(text.substr(137, n), fragment);
    EXPECT_EQ(text.substr(137 + n, 32), "<!--EndFragment--></body></html>");
    EXPECT_EQ(text[n + 169], '\0');
  }
}

TEST(ClipboardFormats, DropFilesBlockLayout) {
  ClipboardBytes block = hdrop_block({"C:\\a.txt", "D:\\文件"});
  // 20-byte DROPFILES, then "C:\a.txt\0" (9 units), "D:\文件\0" (6 units), final 0 unit.
  ASSERT_EQ(block.size(), 20u + 2 * (9 + 6 + 1));
  const ClipboardBytes header = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(ClipboardBytes(block.begin(), block.begin() + 20), header);
  EXPECT_EQ(block[20], 'C');
  EXPECT_EQ(block[21], 0);
  EXPECT_EQ(block[20 + 2 * 8], 0);  // NUL after the first name
  EXPECT_EQ(block[20 + 2 * 9], 'D');
  EXPECT_EQ(block[20 + 2 * 12], 0x87);  // 文 = U+6587, little-endian
  EXPECT_EQ(block[20 + 2 * 12 + 1], 0x65);
  // The last four bytes are the second name's NUL unit and the extra one that ends the list.
  EXPECT_EQ(block[block.size() - 4], 0);
  EXPECT_EQ(block[block.size() - 1], 0);
}

TEST(ClipboardFormats, SmallFormatsTable) {
  // 😀 is U+1F600, past 16 bits, so it becomes the surrogates D83D and DE00, each stored low byte
  // first.
  struct Case {
    const char* what;
    ClipboardBytes got;
    ClipboardBytes want;
  } cases[] = {
      {"drop effect cut", drop_effect_block(true), {2, 0, 0, 0}},
      {"drop effect copy", drop_effect_block(false), {1, 0, 0, 0}},
      {"wide text keeps a lone LF", to_wide_nul("a\nb"), {'a', 0, '\n', 0, 'b', 0, 0, 0}},
      {"wide text of a supplementary character", to_wide_nul("😀"), {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
      {"rtf bytes and NUL", rtf_format_block("{\\rtf1}"), {'{', '\\', 'r', 't', 'f', '1', '}', 0}},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(from_wide_block(to_wide_nul("中文 text")), "中文 text");
  // Reading stops at the first NUL unit, so the b after it is dropped.
  EXPECT_EQ(from_wide_block({'a', 0, 0, 0, 'b', 0}), "a");
}

}  // namespace
}  // namespace vexlo
