/*
 * Moves text and images between the system clipboard and memory. The clipboard is a lock shared by
 * all programs, so each read or write opens it with retries, does little while holding it, and
 * closes it on each way out. Reads look at the data in place where they can; an image write
 * prepares both of its formats before opening. The sequence number ties writes together: a caller
 * passes the number it expects to replace and gets back the one its own write produced.
 */
#include "clipboard/clipboard_access.hpp"

#include <algorithm>
#include <iterator>
#include <thread>

#include "clipboard/formats.hpp"
#include "clipboard/writer.hpp"
#include "media/image.hpp"
#include "platform/clipboard.hpp"
#include "util/text.hpp"
#include "util/utf16.hpp"

namespace vexlo {

namespace {

// Also the offset of the pixels: the V5 header holds the colour masks itself, so no mask table
// follows it.
constexpr std::size_t kDibV5HeaderSize = 124;

// Little-endian, as Windows bitmap headers need; the caller makes sure that four bytes from `at`
// lie inside the vector.
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

bool open_clipboard_for_library() {
  for (int attempt = 0; attempt < 6; ++attempt) {
    // No pause before the first attempt, so a clipboard that stays busy costs about 25 ms in five
    // pauses.
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (platform::open_clipboard(0)) return true;
  }
  return false;
}

// Call it only with the clipboard open. After false it is already closed, so the caller must
// return without closing it again.
bool clipboard_still_at(std::optional<std::uint32_t> replaces) {
  if (!replaces || platform::clipboard_sequence_number() == *replaces) return true;
  platform::close_clipboard();
  return false;
}

std::optional<ClipboardText> read_clipboard_text(std::size_t max_utf8_bytes) {
  if (!open_clipboard_for_library()) return std::nullopt;
  ClipboardText text;
  const bool read = platform::read_clipboard_data_in_place(platform::kCfUnicodeText, [&](std::span<const std::uint8_t> block) {
    auto unit = [&](std::size_t i) { return static_cast<char16_t>(block[2 * i] | (block[2 * i + 1] << 8)); };
    std::size_t units = 0;
    while (units < block.size() / 2 && unit(units) != 0) ++units;
    // Measures without converting. An unpaired surrogate counts 3 bytes, the length of U+FFFD, so
    // the sum matches the converted text: "A", "é" and one emoji give 1 + 2 + 4 = 7.
    for (std::size_t i = 0; i < units; ++i) {
      const char16_t u = unit(i);
      const bool pair = u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF;
      // Every White_Space character lies in the basic plane; an unpaired surrogate becomes U+FFFD.
      if (text.blank && (pair || !is_white_space(u))) text.blank = false;
      text.utf8_bytes += pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
      if (pair) ++i;
    }
    // Too long is not a failure: the caller still gets the length and the blank flag, with `text`
    // unset.
    if (text.utf8_bytes > max_utf8_bytes) return;
    std::u16string wide(units, u'\0');
    for (std::size_t i = 0; i < units; ++i) wide[i] = unit(i);
    text.text = utf16_to_utf8(wide);
  });
  platform::close_clipboard();
  if (!read) return std::nullopt;
  return text;
}

RgbaImage rgba_of(DecodedImage image) {
  // Pixels already in 8-bit RGBA skip the conversion and are moved out, not copied.
  if (image.layout != PixelLayout::Rgba || image.bit_depth != 8) image = to_rgba8(image);
  return RgbaImage{image.width, image.height, std::move(image.pixels)};
}

bool read_clipboard_png(std::vector<std::uint8_t>& into) {
  // Cleared first so a failed open leaves no bytes of an earlier read; after a signature mismatch
  // the vector still holds what was read.
  into.clear();
  std::uint32_t id = platform::register_clipboard_format("PNG");
  if (id == 0 || !open_clipboard_for_library()) return false;
  const bool read = platform::get_clipboard_data_into(id, into);
  platform::close_clipboard();
  // Only real PNG bytes count under that name; anything else falls back to the bitmap.
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return read && into.size() >= 8 && std::equal(std::begin(kSignature), std::end(kSignature), into.begin());
}

bool read_clipboard_dib_in_place(const std::function<void(std::span<const std::uint8_t>)>& read) {
  if (!open_clipboard_for_library()) return false;
  // Closed however the reader ends: a clipboard left open would shut every other program out.
  struct Close {
    ~Close() { platform::close_clipboard(); }
  } close;
  bool whole = false;
  (void)platform::read_clipboard_data_in_place(platform::kCfDibV5, [&](std::span<const std::uint8_t> dib) {
    // Set before the reader runs, so the result tells whether the header was complete, not whether
    // the reader could use the picture. The span is valid only during the call.
    whole = dib.size() >= kDibV5HeaderSize;
    if (whole) read(dib);
  });
  return whole;
}

// `rgba` must hold width * height * 4 bytes; set_clipboard_image checks this before calling.
std::vector<std::uint8_t> dibv5_block(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
  const std::size_t image_size = static_cast<std::size_t>(width) * height * 4;
  std::vector<std::uint8_t> out(kDibV5HeaderSize + image_size, 0);
  put_u32(out, 0, kDibV5HeaderSize);
  put_u32(out, 4, width);
  put_u32(out, 8, height);  // positive: rows bottom-up
  out[12] = 1;              // planes
  out[14] = 32;             // bits per pixel
  put_u32(out, 16, 3);      // BI_BITFIELDS
  put_u32(out, 20, static_cast<std::uint32_t>(image_size));
  put_u32(out, 24, 2835);  // 72 dpi
  put_u32(out, 28, 2835);
  // Masks for red, green, blue and alpha. Read as a little-endian number, they put the bytes in
  // memory as B, G, R, A, the order the loop below writes.
  put_u32(out, 40, 0x00FF0000);
  put_u32(out, 44, 0x0000FF00);
  put_u32(out, 48, 0x000000FF);
  put_u32(out, 52, 0xFF000000);
  put_u32(out, 56, 0x73524742);  // LCS_sRGB
  put_u32(out, 108, 4);          // LCS_GM_IMAGES
  for (std::uint32_t y = 0; y < height; ++y) {
    // Flips the rows: with height 3, output row 0 comes from source row 2 and output row 2 from
    // source row 0.
    const std::uint8_t* src = rgba.data() + static_cast<std::size_t>(height - 1 - y) * width * 4;
    std::uint8_t* dst = out.data() + kDibV5HeaderSize + static_cast<std::size_t>(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      dst[x * 4] = src[x * 4 + 2];
      dst[x * 4 + 1] = src[x * 4 + 1];
      dst[x * 4 + 2] = src[x * 4];
      dst[x * 4 + 3] = src[x * 4 + 3];
    }
  }
  return out;
}

std::expected<std::uint32_t, std::string> set_clipboard_image(std::uint32_t width, std::uint32_t height,
                                                              std::span<const std::uint8_t> rgba, platform::Hwnd owner,
                                                              std::optional<std::uint32_t> replaces) {
  if (width == 0 || height == 0 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
    return std::unexpected("图片尺寸与像素数据不符");
  // Encoding and building the bitmap come before the open, so other programs aren't kept waiting,
  // and an encoding error leaves the old clipboard contents in place.
  auto png = encode_rgba_png(rgba, width, height);
  if (!png) return std::unexpected(png.error());
  std::uint32_t png_format = platform::register_clipboard_format("PNG");
  if (png_format == 0) return std::unexpected("注册 PNG 剪贴板格式失败");
  auto dib = dibv5_block(width, height, rgba);
  if (!(owner != 0 ? open_clipboard_with_retry(owner) : open_clipboard_for_library()))
    return std::unexpected(std::string(kClipboardOpenFailed));
  // Must stand between opening and emptying: once open, no other program can change the contents,
  // so a match still holds when they are cleared.
  if (!clipboard_still_at(replaces)) return std::unexpected(std::string(kClipboardMovedOn));
  if (!platform::empty_clipboard()) {
    platform::close_clipboard();
    return std::unexpected("清空剪贴板失败");
  }
  // Both formats are tried even if the first fails; one is enough for success, since a reader can
  // take either.
  bool png_set = platform::set_clipboard_data(png_format, std::move(*png));
  bool dib_set = platform::set_clipboard_data(platform::kCfDibV5, std::move(dib));
  // Read while the clipboard is still open, so the number can't include another program's later
  // write.
  std::uint32_t sequence = platform::clipboard_sequence_number();
  platform::close_clipboard();
  if (!png_set && !dib_set) return std::unexpected("设置剪贴板图片数据失败");
  return sequence;
}

}  // namespace vexlo
