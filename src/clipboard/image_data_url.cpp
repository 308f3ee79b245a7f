#include "clipboard/image_data_url.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/image.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace vexlo {

constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// A large picture's text is made in pieces side by side, each of whole 3-byte groups so that the
// pieces' texts join without padding between them.
constexpr std::size_t kBase64PieceBytes = 3 * 43'690;  // about 128 KB
constexpr std::size_t kMaxBase64Pieces = 16;

std::string png_data_url(std::span<const std::uint8_t> png) {
  std::string url;
  if (png.size() < 2 * kBase64PieceBytes) {
    url.reserve(png_data_url_size(png.size()));
    url += kPngDataUrlPrefix;
    base64_append(url, png);
    return url;
  }
  url.resize(png_data_url_size(png.size()));
  std::memcpy(url.data(), kPngDataUrlPrefix.data(), kPngDataUrlPrefix.size());
  const std::size_t pieces = std::min(kMaxBase64Pieces, (png.size() + kBase64PieceBytes - 1) / kBase64PieceBytes);
  const std::size_t per_piece = ((png.size() + pieces - 1) / pieces + 2) / 3 * 3;
  run_in_pieces(static_cast<std::uint32_t>(pieces), [&](std::uint32_t i) {
    const std::size_t from = std::min(png.size(), i * per_piece);
    const std::string text = base64_encode(png.subspan(from, std::min(per_piece, png.size() - from)));
    std::memcpy(url.data() + kPngDataUrlPrefix.size() + from / 3 * 4, text.data(), text.size());
  });
  return url;
}

std::size_t png_data_url_size(std::size_t png_bytes) { return kPngDataUrlPrefix.size() + (png_bytes + 2) / 3 * 4; }

std::optional<std::vector<std::uint8_t>> decode_image_data_url(std::string_view data_url) {
  if (data_url.size() > kMaxImageDataUrlBytes) return std::nullopt;
  auto comma = data_url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view head = data_url.substr(0, comma);
  if (!head.starts_with("data:image/") || !head.ends_with(";base64")) return std::nullopt;
  return base64_decode(trim_white_space(data_url.substr(comma + 1)));
}

namespace {

// The thumbnail's size for a picture's, none when the picture fits as it is.
std::optional<ImageSize> thumbnail_size(std::uint32_t width, std::uint32_t height) {
  double scale = std::min({static_cast<double>(kThumbMaxWidth) / width, static_cast<double>(kThumbMaxHeight) / height, 1.0});
  if (scale == 1.0) return std::nullopt;
  return ImageSize{static_cast<std::uint32_t>(std::max(1.0, std::round(width * scale))),
                   static_cast<std::uint32_t>(std::max(1.0, std::round(height * scale)))};
}

// Over this many pixels a PNG of 8-bit RGBA, not interlaced (as the capture stores every picture), is scaled
// from its rows as they are decoded, through a ring of rows: its tens of megabytes of pixels are never
// held at once, which would be fresh memory the system must first clear. The same pixels as decoding it
// whole.
constexpr std::uint64_t kScaledAsDecodedMinPixels = 1'048'576;

bool scaled_as_decoded(std::span<const std::uint8_t> bytes, const ImageSize& size) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return bytes.size() >= 33 && std::memcmp(bytes.data(), kSignature, 8) == 0 && bytes[24] == 8 && bytes[25] == 6 &&
         bytes[28] == 0 && std::uint64_t{size.width} * size.height > kScaledAsDecodedMinPixels;
}

}  // namespace

std::optional<std::string> make_thumbnail_data_url(std::string_view data_url) {
  auto bytes = decode_image_data_url(data_url);
  if (!bytes) return std::nullopt;
  if (auto size = image_size_of(*bytes); size && scaled_as_decoded(*bytes, *size)) {
    auto thumb_size = thumbnail_size(size->width, size->height);
    if (!thumb_size) return std::string(data_url);
    std::optional<DecodedImage> thumb;
    std::vector<std::uint8_t> ring;
    if (!decode_png_rgba8(*bytes, ring, [&](const RgbaRows& rows) {
          thumb = resize_triangle(rows, thumb_size->width, thumb_size->height);
        }) || !thumb)
      return std::nullopt;
    auto png = encode_png(*thumb);
    if (!png) return std::nullopt;
    return png_data_url(*png);
  }
  auto image = decode_image_limited(*bytes);
  if (!image) return std::nullopt;
  return thumbnail_data_url_of(*image, data_url);
}

std::optional<std::string> thumbnail_data_url_of(const DecodedImage& image, std::string_view data_url) {
  if (image.width == 0 || image.height == 0) return std::nullopt;
  auto size = thumbnail_size(image.width, image.height);
  if (!size) return std::string(data_url);
  auto png = encode_png(resize_triangle(image, size->width, size->height));
  if (!png) return std::nullopt;
  return png_data_url(*png);
}

}  // namespace vexlo
