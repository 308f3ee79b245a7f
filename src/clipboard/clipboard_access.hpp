#pragma once
// Reading and writing text and images on the system clipboard: the access library the capture and
// the writer use. Each call opens the clipboard itself (without an owner window, unless an image write is
// given one) and closes it again.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows.hpp"

namespace vexlo {
struct DecodedImage;
}

namespace vexlo {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // 8-bit red, green, blue, alpha; rows from the top
};

// OpenClipboard without an owner: up to 6 attempts 5 ms apart.
bool open_clipboard_for_library();

// A write told which clipboard state it replaces (its sequence number) checks, once the clipboard is
// open, that nothing came in between; when something did it closes the clipboard untouched and fails
// with this text, and its caller reads the newer state first.
inline constexpr std::string_view kClipboardMovedOn = "clipboard changed before the write";
// Open and, when `replaces` is given, still at that number: true. Otherwise closed again.
bool clipboard_still_at(std::optional<std::uint32_t> replaces);
// CF_UNICODETEXT, cut at the first NUL, measured where the clipboard holds it: its UTF-8 length and
// whether it is all white space are known before any of it is copied or converted, so a copy of hundreds
// of megabytes costs no memory. `text` (UTF-8, unpaired surrogates as U+FFFD) is made only when the
// length is at most `max_utf8_bytes`.
struct ClipboardText {
  std::size_t utf8_bytes = 0;
  bool blank = true;
  std::optional<std::string> text;
};
// None when the format is absent or the clipboard cannot be opened.
std::optional<ClipboardText> read_clipboard_text(std::size_t max_utf8_bytes);
// The bytes under the registered name "PNG", read into `into` (its memory used again); false when they
// do not begin with the PNG signature.
bool read_clipboard_png(std::vector<std::uint8_t>& into);
// The bytes of CF_DIBV5 where the clipboard holds them, seen by `read` while the clipboard stays open
// (another program that wants it meanwhile must wait): a screenshot of tens of megabytes is not copied.
// False, without calling `read`, when it is absent, unreadable or shorter than its 124-byte header. A
// picture offered as PNG is read as such first: a bitmap is only read when that gives nothing.
bool read_clipboard_dib_in_place(const std::function<void(std::span<const std::uint8_t>)>& read);
// The same picture as RGBA, whichever of the two formats gave it.
RgbaImage rgba_of(DecodedImage image);
// Empties the clipboard and publishes the image as "PNG" and CF_DIBV5. Gives the clipboard sequence
// number read before the clipboard was closed, or the library's error text. With an owner window the
// clipboard is opened with it, waiting as a write the user asked for does (a clipboard emptied while
// opened without a window has no owner, and the data set then may be refused).
inline constexpr std::string_view kClipboardOpenFailed = "打开剪贴板失败";
std::expected<std::uint32_t, std::string> set_clipboard_image(std::uint32_t width, std::uint32_t height,
                                                              std::span<const std::uint8_t> rgba,
                                                              platform::Hwnd owner = 0,
                                                              std::optional<std::uint32_t> replaces = std::nullopt);
// The CF_DIBV5 block of an RGBA image: BITMAPV5HEADER (32 bits, bit fields with alpha, sRGB) and
// bottom-up BGRA rows.
std::vector<std::uint8_t> dibv5_block(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

}  // namespace vexlo
