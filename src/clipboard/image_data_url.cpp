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

std::optional<std::string> make_thumbnail_data_url(std::string_view data_url) {
  auto bytes = decode_image_data_url(data_url);
  if (!bytes) return std::nullopt;
  auto image = decode_image_limited(*bytes);
  if (!image) return std::nullopt;
  return thumbnail_data_url_of(*image, data_url);
}

std::optional<std::string> thumbnail_data_url_of(const DecodedImage& image, std::string_view data_url) {
  if (image.width == 0 || image.height == 0) return std::nullopt;
  double scale = std::min({static_cast<double>(kThumbMaxWidth) / image.width,
                           static_cast<double>(kThumbMaxHeight) / image.height, 1.0});
  if (scale == 1.0) return std::string(data_url);
  auto width = static_cast<std::uint32_t>(std::max(1.0, std::round(image.width * scale)));
  auto height = static_cast<std::uint32_t>(std::max(1.0, std::round(image.height * scale)));
  auto png = encode_png(resize_triangle(image, width, height));
  if (!png) return std::nullopt;
  return png_data_url(*png);
}

}  // namespace vexlo
