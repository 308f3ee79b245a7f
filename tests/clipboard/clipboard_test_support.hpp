#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/image.hpp"
#include "storage/storage_fixture.hpp"
#include "util/text_case.hpp"
#include "util/text.hpp"

namespace vexlo {

inline std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_code_point(text, pos);
  return n;
}
inline std::string first_code_points_copy(std::string_view text, std::size_t n) { return first_code_points(text, n); }

namespace test {

// A PNG of the given size with a simple gradient, so that scaling has something to average.
inline std::vector<std::uint8_t> png_bytes(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<std::uint8_t>(i / 4 % 251);
    rgba[i + 1] = 80;
    rgba[i + 2] = 160;
    rgba[i + 3] = 255;
  }
  return *encode_rgba_png(rgba, w, h);
}

}  // namespace test
}  // namespace vexlo
