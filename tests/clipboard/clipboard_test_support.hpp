#pragma once
#include <zlib.h>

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

// The PNG with a text chunk (`keyword`, then `text`) right after its header, as programs add an author
// or a file path that a user never sees.
inline std::vector<std::uint8_t> png_with_text_chunk(std::vector<std::uint8_t> png, const std::string& keyword,
                                                     const std::string& text) {
  const std::string body = keyword + std::string(1, '\0') + text;
  std::vector<std::uint8_t> chunk;
  for (int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(body.size() >> shift));
  chunk.insert(chunk.end(), {'t', 'E', 'X', 't'});
  chunk.insert(chunk.end(), body.begin(), body.end());
  const auto crc = crc32(0, chunk.data() + 4, static_cast<unsigned>(body.size() + 4));
  for (int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature (8) and IHDR (25)
  return png;
}

}  // namespace test
}  // namespace vexlo
