#pragma once
// Image entries store their picture as "data:image/png;base64,…"; their thumbnail fits 480 × 240.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

struct DecodedImage;

inline constexpr std::uint32_t kThumbMaxWidth = 480;
inline constexpr std::uint32_t kThumbMaxHeight = 240;
inline constexpr std::size_t kMaxImageDataUrlBytes = 89'479'509;

// "data:image/png;base64," and the standard base64 of the PNG bytes.
std::string png_data_url(std::span<const std::uint8_t> png);
// The length of that text for a PNG of `png_bytes` bytes, without making it.
std::size_t png_data_url_size(std::size_t png_bytes);
// The image file bytes of a "data:image/<any>;base64,…" text; none for anything else.
std::optional<std::vector<std::uint8_t>> decode_image_data_url(std::string_view data_url);
// Never enlarges: an image that fits is returned as the input itself; a larger one as a PNG data URL.
std::optional<std::string> make_thumbnail_data_url(std::string_view data_url);
// The same for an image at hand with its data URL, without decoding the URL again.
std::optional<std::string> thumbnail_data_url_of(const DecodedImage& image, std::string_view data_url);

}  // namespace vexlo
