#include "clipboard/reader.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <span>

#include "core/log.hpp"
#include "clipboard/clipboard_access.hpp"
#include "clipboard/files_content.hpp"
#include "clipboard/image_data_url.hpp"
#include "media/image.hpp"
#include "platform/clipboard.hpp"
#include "util/text.hpp"
#include "util/utf16.hpp"

namespace vexlo {

namespace {

using Kind = CaptureOutcome::Kind;

CaptureOutcome outcome(Kind kind) { return CaptureOutcome{kind, {}, {}, {}}; }

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / 1024.0 / 1024.0; }

// Up to this many pixels a picture gets its thumbnail during the capture: a few milliseconds. A larger
// one gets it after it is announced.
constexpr std::uint64_t kThumbnailNowMaxPixels = 1'048'576;

// A PNG and its decoded pixels, or a bitmap for the thorough strips, are read off the clipboard into
// memory kept from the last one: they then land in pages in use already, not in fresh ones the system
// must first clear. Given back once captures pause (release_idle_picture_memory).
struct PictureMemory {
  std::mutex mutex;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> rows;  // the ring a large PNG's decoded rows pass through
  std::chrono::steady_clock::time_point last_used;
};

PictureMemory& picture_memory() {
  static PictureMemory memory;
  return memory;
}

constexpr auto kPictureMemoryIdle = std::chrono::seconds(10);

CaptureOutcome image_outcome(std::string url, std::optional<std::string> thumb, bool thumb_later = false) {
  return {Kind::Content, std::move(url), "image", std::move(thumb), thumb_later};
}

CaptureOutcome skipped_image(std::size_t url_bytes) {
  write_log(LogLevel::Info,
            fmt::format("剪贴板图片 data URL {:.1f}MB 超过 2MB 上限，已跳过记录", megabytes(url_bytes)));
  return outcome(Kind::Skipped);
}

// Pixels from a bitmap or a PNG are stored as a PNG made here: quickly, and with each row's filter chosen
// and the default level when the quick one does not fit the limit (as small as the codec's default makes
// it, in a third of the time). None when it does not encode.
std::optional<std::string> png_data_url_of(const RgbaRows& rows) {
  auto png = encode_rgba_png_in_strips(rows, StripEffort::Quick);
  if (!png || png_data_url_size(png->size()) > kMaxClipboardTextBytes)
    png = encode_rgba_png_in_strips(rows, StripEffort::Thorough);
  if (!png) return std::nullopt;
  return png_data_url(*png);
}

std::optional<CaptureOutcome> capture_pixels(RgbaImage image) {
  std::uint64_t pixels = static_cast<std::uint64_t>(image.width) * image.height;
  if (image.width == 0 || image.height == 0 || pixels > kMaxClipboardImagePixels || image.rgba.size() != pixels * 4)
    return std::nullopt;
  auto url = png_data_url_of(rgba_rows(image.rgba, image.width, image.height));
  if (!url) return std::nullopt;
  if (url->size() > kMaxClipboardTextBytes) return skipped_image(url->size());
  if (pixels > kThumbnailNowMaxPixels) return image_outcome(std::move(*url), std::nullopt, true);
  DecodedImage decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.pixels = std::move(image.rgba);
  auto thumb = thumbnail_data_url_of(decoded, *url);
  return image_outcome(std::move(*url), std::move(thumb));
}

// A bitmap is read where the clipboard holds it. A small one is decoded whole, as its thumbnail is made
// now; a large one is compressed in quick strips straight from those bytes, converted row by row as the
// strips read them: a screenshot of tens of megabytes is never copied, and the clipboard stays open no
// longer than a copy into fresh memory took. Only a picture whose quick file does not fit the limit is
// copied (into `copy`), for the thorough strips, which take longer, to read with the clipboard closed.
std::optional<CaptureOutcome> capture_clipboard_bitmap(std::vector<std::uint8_t>& copy) {
  std::optional<DecodedImage> small;
  std::optional<std::vector<std::uint8_t>> quick;
  bool copied = false;
  const bool read = read_clipboard_dib_in_place([&](std::span<const std::uint8_t> dib) {
    auto rows = dib_rows(dib);
    if (!rows) return;
    const std::uint64_t pixels = static_cast<std::uint64_t>(rows->width) * rows->height;
    if (pixels <= kThumbnailNowMaxPixels) {
      small = decode_dib(dib);
      return;
    }
    if (pixels > kMaxClipboardImagePixels) return;
    if (auto png = encode_rgba_png_in_strips(*rows, StripEffort::Quick);
        png && png_data_url_size(png->size()) <= kMaxClipboardTextBytes) {
      quick = std::move(*png);
      return;
    }
    copy.assign(dib.begin(), dib.end());
    copied = true;
  });
  if (!read) return std::nullopt;
  if (small) return capture_pixels(rgba_of(std::move(*small)));
  std::optional<std::string> url;
  if (quick) {
    url = png_data_url(*quick);
  } else if (auto rows = copied ? dib_rows(copy) : std::nullopt) {
    if (auto png = encode_rgba_png_in_strips(*rows, StripEffort::Thorough)) url = png_data_url(*png);
  }
  if (!url) return std::nullopt;
  if (url->size() > kMaxClipboardTextBytes) return skipped_image(url->size());
  return image_outcome(std::move(*url), std::nullopt, true);
}

// A PNG offered by the copying program is decoded and stored as a PNG made here from its pixels, exactly
// as a bitmap's are: one picture is one entry whatever format it came in, and nothing of the offered file
// but its pixels is kept (text chunks, times, profiles). A small one is decoded whole, as its thumbnail is
// made now; a large one is decoded on a thread of its own while the quick strips compress the rows decoded
// so far, its rows passing through the ring `rows`, and decoded again for the thorough strips when the
// quick file does not fit the limit. Its thumbnail is made from the stored picture, as a bitmap's is.
std::optional<CaptureOutcome> capture_png(std::span<const std::uint8_t> png, std::vector<std::uint8_t>& rows) {
  auto size = image_size_of(png);
  if (!size) return std::nullopt;
  const std::uint64_t count = static_cast<std::uint64_t>(size->width) * size->height;
  if (count == 0 || count > kMaxClipboardImagePixels) return std::nullopt;
  if (count <= kThumbnailNowMaxPixels) {
    std::vector<std::uint8_t> rgba;
    if (!decode_png_rgba8(png, rgba)) return std::nullopt;
    return capture_pixels(RgbaImage{size->width, size->height, std::move(rgba)});
  }
  std::optional<std::vector<std::uint8_t>> made;
  for (StripEffort effort : {StripEffort::Quick, StripEffort::Thorough}) {
    const bool read = decode_png_rgba8(png, rows, [&](const RgbaRows& decoded) {
      if (auto file = encode_rgba_png_in_strips(decoded, effort);
          file && (effort == StripEffort::Thorough || png_data_url_size(file->size()) <= kMaxClipboardTextBytes))
        made = std::move(*file);
    }).has_value();
    if (!read) return std::nullopt;
    if (made) break;
  }
  if (!made) return std::nullopt;
  auto url = png_data_url(*made);
  if (url.size() > kMaxClipboardTextBytes) return skipped_image(url.size());
  return image_outcome(std::move(url), std::nullopt, true);
}

}  // namespace

ClipboardProbe probe_clipboard() {
  if (!platform::open_clipboard(0)) return {"busy", {}, false};
  if (platform::count_clipboard_formats() == 0) {
    platform::close_clipboard();
    return {"empty", {}, false};
  }
  if (std::uint32_t marker = platform::register_clipboard_format(kMonitorExclusionFormat);
      marker != 0 && platform::get_clipboard_data(marker)) {
    platform::close_clipboard();
    return {"excluded", {}, false};
  }
  auto drop = platform::get_clipboard_data(platform::kCfHdrop);
  if (!drop) {
    platform::close_clipboard();
    return {"none", {}, false};
  }
  std::uint32_t count = platform::drag_query_file_count(*drop);
  if (count > kMaxFilesPaths) {
    platform::close_clipboard();
    return {"oversized", {}, false};
  }
  ClipboardProbe probe{"files", {}, false};
  for (std::uint32_t i = 0; i < count; ++i) {
    auto name = platform::drag_query_file(*drop, i);
    if (!name || name->empty() || name->size() > kMaxPathUnits) continue;
    probe.paths.push_back(utf16_to_utf8(*name));
  }
  if (std::uint32_t effect_format = platform::register_clipboard_format("Preferred DropEffect")) {
    auto effect = platform::get_clipboard_data(effect_format);
    probe.cut = effect && effect->size() >= 4 && ((*effect)[0] & 2) != 0;
  }
  platform::close_clipboard();
  return probe;
}

CaptureOutcome read_clipboard_state() {
  ClipboardProbe probe = probe_clipboard();
  if (probe.kind == "busy") return outcome(Kind::Unreadable);
  if (probe.kind == "empty") return outcome(Kind::Nothing);
  if (probe.kind == "oversized") return outcome(Kind::Skipped);
  if (probe.kind == "excluded") {
    write_log(LogLevel::Info, "[clipboard] 剪贴板内容标记为不供监视程序记录，已跳过");
    return outcome(Kind::Skipped);
  }
  if (probe.kind == "files") return {Kind::Content, format_files_content(probe.paths, probe.cut), "files", {}};

  if (auto text = read_clipboard_text(kMaxClipboardTextBytes); text && !text->blank) {
    if (!text->text) {
      write_log(LogLevel::Info,
                fmt::format("剪贴板文本 {:.1f}MB 超过 {}MB 上限，已跳过记录", megabytes(text->utf8_bytes), 2));
      return outcome(Kind::Skipped);
    }
    return {Kind::Content, std::move(*text->text), "text", {}};
  }

  {
    auto& picture = picture_memory();
    std::lock_guard lock(picture.mutex);
    picture.last_used = std::chrono::steady_clock::now();
    std::optional<CaptureOutcome> captured;
    if (read_clipboard_png(picture.bytes)) captured = capture_png(picture.bytes, picture.rows);
    if (!captured) captured = capture_clipboard_bitmap(picture.bytes);
    picture.last_used = std::chrono::steady_clock::now();
    if (captured) return std::move(*captured);
  }

  if (!platform::open_clipboard(0)) return outcome(Kind::Unreadable);
  int formats = platform::count_clipboard_formats();
  platform::close_clipboard();
  return outcome(formats == 0 ? Kind::Nothing : Kind::Unreadable);
}

bool release_idle_picture_memory(std::chrono::steady_clock::time_point now) {
  auto& picture = picture_memory();
  std::unique_lock lock(picture.mutex, std::try_to_lock);
  if (!lock || (picture.bytes.capacity() == 0 && picture.rows.capacity() == 0) ||
      now - picture.last_used < kPictureMemoryIdle)
    return false;
  std::vector<std::uint8_t>().swap(picture.bytes);
  std::vector<std::uint8_t>().swap(picture.rows);
  return true;
}

}  // namespace vexlo
