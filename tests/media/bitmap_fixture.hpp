#pragma once
// Device-independent bitmaps (BITMAPINFOHEADER, no file header) made from RGBA pixels, as programs put
// them on the clipboard: 24 bits (alpha dropped) or 32 bits (blue, green, red, alpha), rows bottom-up
// or top-down, each padded to four bytes.
#include <cstdint>
#include <vector>

namespace vexlo::test {

inline std::vector<std::uint8_t> bitmap_of(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                           std::uint32_t height, int bits, bool top_down) {
  const std::size_t stride = (static_cast<std::size_t>(width) * bits / 8 + 3) / 4 * 4;
  std::vector<std::uint8_t> out(40 + stride * height, 0);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 40), put(4, width), put(8, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)) : height);
  out[12] = 1, out[14] = static_cast<std::uint8_t>(bits);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = out.data() + 40 + stride * (top_down ? y : height - 1 - y);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t* px = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      std::uint8_t* to = row + static_cast<std::size_t>(x) * bits / 8;
      to[0] = px[2], to[1] = px[1], to[2] = px[0];
      if (bits == 32) to[3] = px[3];
    }
  }
  return out;
}

}  // namespace vexlo::test
