/*
 * Builds the byte blocks of the clipboard formats from UTF-8 input, and reads the wide text block
 * back. Numbers and UTF-16 units are written low byte first, byte by byte, so the result does not
 * depend on the machine's byte order.
 */
#include "clipboard/formats.hpp"

#include <fmt/format.h>

#include "util/utf16.hpp"

namespace vexlo {

namespace {

// Appends the units and their terminator: "A" gives 41 00 00 00.
void append_units(ClipboardBytes& out, std::u16string_view units) {
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

void append_u32(ClipboardBytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::string html_header(std::size_t start_html, std::size_t end_html, std::size_t start_fragment,
                        std::size_t end_fragment) {
  return fmt::format("Version:0.9\r\nStartHTML:{:010}\r\nEndHTML:{:010}\r\nStartFragment:{:010}\r\nEndFragment:{:010}\r\n",
                     start_html, end_html, start_fragment, end_fragment);
}

}  // namespace

ClipboardBytes to_wide_nul(std::string_view text) {
  ClipboardBytes out;
  out.reserve(text.size() * 2 + 2);
  append_units(out, utf8_to_utf16(text));
  return out;
}

std::string from_wide_block(const ClipboardBytes& block) {
  std::u16string units;
  // Stepping while i + 1 is in range ignores an odd last byte and handles an empty block; a block
  // without a 0 unit is read to its end.
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    auto u = static_cast<char16_t>(block[i] | (block[i + 1] << 8));
    if (u == 0) break;
    units += u;
  }
  return utf16_to_utf8(units);
}

ClipboardBytes html_format_block(std::string_view fragment) {
  static constexpr std::string_view kPrefix = "<html><body><!--StartFragment-->";
  static constexpr std::string_view kSuffix = "<!--EndFragment--></body></html>";
  // The ten-digit padding keeps the header's length the same for zeros and real offsets, so it can
  // be measured first. For "hello" the fragment runs from 105 + 32 = 137 to 142, and the HTML ends
  // at 174.
  const std::size_t header_len = html_header(0, 0, 0, 0).size();
  const std::size_t start_fragment = header_len + kPrefix.size();
  const std::size_t end_fragment = start_fragment + fragment.size();
  const std::size_t end_html = end_fragment + kSuffix.size();
  std::string text = html_header(header_len, end_html, start_fragment, end_fragment);
  text += kPrefix;
  text += fragment;
  text += kSuffix;
  // The offsets count bytes of UTF-8 from the start of the header; the closing 0 byte lies beyond
  // EndHTML.
  ClipboardBytes out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

ClipboardBytes rtf_format_block(std::string_view rtf) {
  ClipboardBytes out(rtf.begin(), rtf.end());
  out.push_back(0);
  return out;
}

ClipboardBytes hdrop_block(const std::vector<std::string>& paths) {
  ClipboardBytes out;
  append_u32(out, 20);  // pFiles
  append_u32(out, 0);   // pt.x
  append_u32(out, 0);   // pt.y
  append_u32(out, 0);   // fNC
  append_u32(out, 1);   // fWide
  // Each name brings its own 0 unit and the one after the loop ends the list: a single "C:\a"
  // takes 20 + 10 + 2 = 32 bytes.
  for (const std::string& p : paths) append_units(out, utf8_to_utf16(p));
  out.push_back(0);
  out.push_back(0);
  return out;
}

ClipboardBytes drop_effect_block(bool cut) {
  ClipboardBytes out;
  append_u32(out, cut ? 2 : 1);
  return out;
}

}  // namespace vexlo
