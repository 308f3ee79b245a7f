#pragma once
// Bounded image decoding, PNG encoding, resizing and the thumbnail data URL of an image file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

enum class PixelLayout { Gray, GrayAlpha, Rgb, Rgba };

// Pixels row by row from the top, tightly packed; 16-bit samples in the machine's byte order.
struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgba;
  int bit_depth = 8;  // 8 or 16
  std::vector<std::uint8_t> pixels;

  int channels() const;
  std::size_t bytes_per_pixel() const { return static_cast<std::size_t>(channels()) * (bit_depth / 8); }
};

inline constexpr std::uint32_t kMaxDecodeDimension = 16'384;
inline constexpr std::size_t kMaxDecodeAllocation = 67'108'864;

// PNG, JPEG, GIF (first frame), WebP, BMP and ICO, recognised by their leading bytes, within
// 16,384 × 16,384 pixels and 64 MiB of pixel memory. Anything else, or any failure, gives none.
std::optional<DecodedImage> decode_image_limited(std::span<const std::uint8_t> bytes);

// The width and height a PNG, JPEG, GIF (its logical screen), WebP or BMP file states in its header,
// read without decoding any pixels; none when the header cannot be read.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::optional<ImageSize> image_size_of(std::span<const std::uint8_t> bytes);

// PNG file bytes in the image's own layout and depth, fast compression with adaptive filtering.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const DecodedImage& image);
// PNG of 8-bit RGBA pixels (at least width × height × 4 bytes) with the codec's default compression.
std::expected<std::vector<std::uint8_t>, std::string> encode_rgba_png(std::span<const std::uint8_t> rgba,
                                                                      std::uint32_t width, std::uint32_t height);

// A picture handed out row by row as 8-bit RGBA, row 0 at the top; `read` may run on several threads at
// once, each with rows of its own.
struct RgbaRows {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::function<void(std::uint32_t row, std::uint8_t* rgba)> read;
  // When set, a reader tells it that no row below `row` will be read any more (the rows may then be
  // held in a ring rather than as a whole picture).
  std::function<void(std::uint32_t row)> release_below;
};
// The rows of 8-bit RGBA pixels held in memory (at least width × height × 4 bytes, which must outlive them).
RgbaRows rgba_rows(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// A PNG file of any colour type and depth as 8-bit RGBA (16-bit samples rounded, transparency as alpha)
// in `pixels` (width × height × 4 bytes, its memory used again), within the limits a bitmap has: each
// side up to 16,384 and 64 MiB of RGBA. With `use`, the file is decoded on a thread of its own while `use`
// reads its rows, from any thread: a read of a row not decoded yet waits for it. A large picture's rows
// then pass through a ring of 8 MiB in `pixels`: the decoder overwrites a row once its readers released
// it (`release_below`, as the strip encoder does), so a reader that releases nothing reads only within the
// ring's first rows. Gives the picture's size, or none when the file does not decode whole (what `use`
// made is then to be dropped).
std::optional<ImageSize> decode_png_rgba8(std::span<const std::uint8_t> png, std::vector<std::uint8_t>& pixels,
                                          const std::function<void(const RgbaRows&)>& use = {});

// How hard the strips compress. Quick: each row filtered against the row above, a fast level (a larger
// file than the codec's default gives, in a fraction of the time). Thorough: each row's filter chosen as
// the codec's default chooses it, at the default level (about the codec's default size).
enum class StripEffort { Quick, Thorough };
// The same as a PNG of 8-bit RGBA pixels, made for the capture: rows compressed in strips side by side
// on several threads, read as the strips go.
std::expected<std::vector<std::uint8_t>, std::string> encode_rgba_png_in_strips(const RgbaRows& rows,
                                                                                StripEffort effort);
// task(i) for every i below `count`, shared out between the calling thread and the encoder's helpers, one
// job at a time: for the capture's other large steps that split into independent pieces.
void run_in_pieces(std::uint32_t count, const std::function<void(std::uint32_t)>& task);
// The quick one of pixels held in memory.
std::expected<std::vector<std::uint8_t>, std::string> encode_rgba_png_quickly(std::span<const std::uint8_t> rgba,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height);

// The same picture as 8-bit RGBA.
DecodedImage to_rgba8(const DecodedImage& image);
// Resized to exactly width × height (each at least 1), layout and depth kept: a triangle (bilinear)
// filter, or area averaging where each output pixel is the coverage-weighted mean of its source area.
DecodedImage resize_triangle(const DecodedImage& image, std::uint32_t width, std::uint32_t height);
// The same of 8-bit RGBA rows, read once each from the top (and released as they pass), so a large picture
// is scaled without being held whole.
DecodedImage resize_triangle(const RgbaRows& rows, std::uint32_t width, std::uint32_t height);
DecodedImage resize_area(const DecodedImage& image, std::uint32_t width, std::uint32_t height);

// A device-independent bitmap (BITMAPINFOHEADER, V4 or V5 header first, no file header) as RGBA.
std::optional<DecodedImage> decode_dib(std::span<const std::uint8_t> dib);
// The same bitmap's rows, each converted as it is read, without a copy of the whole picture; the bytes
// must outlive the rows.
std::optional<RgbaRows> dib_rows(std::span<const std::uint8_t> dib);

// The image MIME type of a file extension (any letter case), none for every other extension.
std::optional<std::string> image_mime_for_extension(std::string_view extension);

// The image file scaled to touch the 480 × 240 box as a PNG data URL (an SVG of at most 256 KiB as
// itself); none for every failure.
std::optional<std::string> read_image_thumbnail_data_url(const std::filesystem::path& path);

}  // namespace vexlo
