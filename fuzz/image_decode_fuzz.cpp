// Image bytes from the clipboard, image entries and files shown as thumbnails: every decoder stays
// within its pixel limits, and what it gives back is a consistent picture.
#include <cstddef>
#include <cstdint>
#include <span>

#include "clipboard/image_data_url.hpp"
#include "media/image.hpp"
#include "support/fuzz_env.hpp"

namespace {

void check_picture(const vexlo::DecodedImage& image) {
  using vexlo::fuzz::check;
  check(image.width > 0 && image.height > 0, "empty picture");
  check(image.width <= vexlo::kMaxDecodeDimension && image.height <= vexlo::kMaxDecodeDimension, "over the size limit");
  check(image.pixels.size() == std::size_t{image.width} * image.height * image.bytes_per_pixel(), "pixel count off");
  check(image.pixels.size() <= vexlo::kMaxDecodeAllocation, "over the memory limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  if (data[0] & 2) {
    // A stored image entry: "data:image/…;base64,…" text.
    (void)vexlo::make_thumbnail_data_url(vexlo::fuzz::as_text(data + 1, size - 1));
    return 0;
  }
  std::optional<vexlo::DecodedImage> image =
      (data[0] & 1) ? vexlo::decode_dib(bytes) : vexlo::decode_image_limited(bytes);
  if (!image) return 0;
  check_picture(*image);
  // Resizing and PNG encoding run on every captured picture; on large ones here they would only slow
  // the search down.
  if (std::size_t{image->width} * image->height > 1'048'576) return 0;
  check_picture(vexlo::to_rgba8(*image));
  check_picture(vexlo::resize_area(*image, 7, 5));
  check_picture(vexlo::resize_triangle(*image, 5, 7));
  if (std::size_t{image->width} * image->height <= 65'536) {
    auto png = vexlo::encode_png(*image);
    vexlo::fuzz::check(png.has_value(), "a decoded picture cannot be encoded");
    auto again = vexlo::decode_image_limited(*png);
    vexlo::fuzz::check(again && again->width == image->width && again->height == image->height &&
                           again->layout == image->layout && again->bit_depth == image->bit_depth &&
                           again->pixels == image->pixels,
                       "the PNG written does not read back as the same picture");
    (void)vexlo::make_thumbnail_data_url(vexlo::png_data_url(*png));
  }
  return 0;
}
