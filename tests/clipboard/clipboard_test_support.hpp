#pragma once
#include <png.h>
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

// 8-bit RGBA pixels as an interlaced PNG, as some programs write them: its rows are whole only after the
// last of its seven passes.
inline std::vector<std::uint8_t> interlaced_png(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* to = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        to->insert(to->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_bytep> rows(h);
  for (std::uint32_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(rgba.data() + std::size_t{y} * w * 4);
  png_set_rows(png, info, rows.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace test
}  // namespace vexlo
