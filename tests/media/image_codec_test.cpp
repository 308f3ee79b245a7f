// The codecs, the resizers and the thumbnail give the same bytes on Linux and on Windows: the expected
// digests below are the same in both test programs.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "media/bitmap_fixture.hpp"
#include "media/image.hpp"
#include "media/image_fixtures.hpp"
#include "storage/storage_fixture.hpp"
#include "util/base64.hpp"
#include "util/file_io.hpp"
#include "util/path_text.hpp"
#include "util/sha256.hpp"

namespace vexlo {
namespace {

// Searches the fixture table by name and decodes the base64 text. An unknown name fails the test
// but still returns, with no bytes, so the caller's own ASSERT on the decoded picture has to stop
// it.
std::vector<std::uint8_t> fixture(std::string_view name) {
  for (const auto& f : test::kImageFixtures) {
    if (f.name == name) return base64_decode(f.base64).value();
  }
  // ADD_FAILURE is used because the ASSERT macros return nothing and so do not compile in a
  // function that returns a value.
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

// Views the bytes as characters with an explicit length, so zero bytes are hashed like any others,
// and keeps 16 hex digits, the first 64 bits of the hash.
std::string digest(std::span<const std::uint8_t> bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
      .substr(0, 16);
}

// Rows of kExpected fill these members by position. The four digests share one type, so swapping
// two of them still compiles and shows up only as failed comparisons.
struct Expected {
  std::string_view name;
  std::uint32_t width, height;
  PixelLayout layout;
  // Depth of the decoded picture, not of the file: png_gray1 is expected at 8 bits, while
  // png_gray16 keeps 16.
  int bit_depth;
  // First 16 hex digits of the SHA-256 of: the decoded pixels, encode_png of them, and the pixels of
  // resize_area to 5 × 4 and of resize_triangle to 23 × 17.
  std::string_view pixels, png, area, triangle;
};

constexpr PixelLayout G = PixelLayout::Gray, RGB = PixelLayout::Rgb, RGBA = PixelLayout::Rgba;

// png_rgba8 and webp_lossless_alpha carry the same four digests: equal pixels in the same layout
// and depth must give equal results whatever the source format. The PNG digest covers the
// compressed file, so another compression level or filter choice changes it even when the pixels
// stay right.
const Expected kExpected[] = {
    {"png_rgba8", 19, 13, RGBA, 8, "01371b0a962e0e1a", "24b265e5b1567f33", "96ed315d51de2d7a",
     "b5f6d796de32cca4"},
    {"png_palette_trns", 19, 13, RGBA, 8, "594f8d0e78eca4a9", "9b38302714f56bda", "b2b4e383b737de12",
     "b8417d2c0fd486a8"},
    {"png_gray16", 9, 7, G, 16, "c8f247697231b604", "ce0cf2442202b5a3", "62b90d14ac9f9546",
     "f9af531d10697aa7"},
    {"png_gray1", 19, 13, G, 8, "a4a66582e760fb74", "501e6ddafd2b0cc5", "370c3af8a3835b09",
     "fec59d4da30f3e29"},
    {"jpeg_420", 19, 13, RGB, 8, "ef026e118ecad54e", "f745f8e9e1614d12", "1a485432514d13be",
     "89aa350da3e11f77"},
    {"jpeg_progressive_444", 19, 13, RGB, 8, "b5ace32566fbe320", "c658811297fff3dd", "93a51cb7f5cabf06",
     "1fe3cbdb98e56670"},
    {"jpeg_gray", 19, 13, G, 8, "014cc648069be3e3", "c8eec0a9ef7c9bb9", "80984eb0584ce843",
     "0a9dee3e43663781"},
    {"jpeg_cmyk", 19, 13, RGB, 8, "cd1d8a619923c95e", "e5725b8557444d74", "7344587d51c28131",
     "9ce390716488bd21"},
    {"gif_interlaced_transparent", 19, 13, RGBA, 8, "688a061f75b2b6d0", "94cacfea39cae0a4",
     "1f4ac326debfafcf", "b07ceb6b444c4662"},
    {"webp_lossy", 19, 13, RGB, 8, "b2a4f83a76da6038", "0d1e038272ca71dc", "ccae2455f9b85fbf",
     "73fb9c92668db592"},
    {"webp_lossy_alpha", 19, 13, RGBA, 8, "5c9288ed23bad83a", "6702a58f8095209f", "f2610a2da4e69ddc",
     "3321dbeb5f18b1df"},
    {"webp_lossless_alpha", 19, 13, RGBA, 8, "01371b0a962e0e1a", "24b265e5b1567f33", "96ed315d51de2d7a",
     "b5f6d796de32cca4"},
    {"bmp_24", 7, 5, RGBA, 8, "6eb41cfeaa246fa9", "e7579f64cd7532f2", "6f72fd6146fda5d7", "714f0c4dada08b75"},
    {"bmp_8", 7, 5, RGBA, 8, "c77949c7c9d37274", "c0e8840f7f991f98", "4b6c6e3c9393df8e", "ec28ea68b02f0f8d"},
};

TEST(ImageCodecs, DecodeEncodeAndResizeGiveTheSameBytesEverywhere) {
  // Rows are matched to fixtures by name, so a fixture added without a row would otherwise go
  // untested; the differing counts stop the test instead.
  ASSERT_EQ(std::size(kExpected), std::size(test::kImageFixtures));
  for (const auto& want : kExpected) {
    SCOPED_TRACE(want.name);
    auto image = decode_image_limited(fixture(want.name));
    // An undecodable picture ends the whole test, since the lines below dereference it. The EXPECT
    // checks let the remaining rows run.
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, want.width);
    EXPECT_EQ(image->height, want.height);
    EXPECT_EQ(image->layout, want.layout);
    EXPECT_EQ(image->bit_depth, want.bit_depth);
    auto png = encode_png(*image);
    ASSERT_TRUE(png) << png.error();
    // Both resizers start from the decoded picture, not from the PNG, so a fault in the encoder
    // does not disturb their digests. With sources from 7 × 5 to 19 × 13, 5 × 4 shrinks each
    // fixture and 23 × 17 enlarges each one.
    std::string got_pixels = digest(image->pixels), got_png = digest(*png),
                got_area = digest(resize_area(*image, 5, 4).pixels),
                got_triangle = digest(resize_triangle(*image, 23, 17).pixels);
    EXPECT_EQ(got_pixels, want.pixels);
    EXPECT_EQ(got_png, want.png);
    EXPECT_EQ(got_area, want.area);
    EXPECT_EQ(got_triangle, want.triangle);
    // The PNG written is lossless in the image's own layout and depth.
    auto back = decode_image_limited(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->layout, image->layout);
    EXPECT_EQ(back->bit_depth, image->bit_depth);
    EXPECT_TRUE(back->pixels == image->pixels);
  }
}

TEST(ImageCodecs, LosslessFormatsOfOnePictureDecodeToTheSamePixels) {
  auto png = decode_image_limited(fixture("png_rgba8"));
  auto webp = decode_image_limited(fixture("webp_lossless_alpha"));
  ASSERT_TRUE(png && webp);
  EXPECT_TRUE(webp->pixels == png->pixels);

  // The BMP is the top-left 7 × 5 of the same picture, opaque.
  auto bmp = decode_image_limited(fixture("bmp_24"));
  ASSERT_TRUE(bmp);
  for (std::uint32_t y = 0; y < 5; ++y) {
    for (std::uint32_t x = 0; x < 7; ++x) {
      // The same x and y sit at different offsets because the widths differ: pixel (2, 1) starts
      // at byte (7 + 2) * 4 = 36 in the BMP and at (19 + 2) * 4 = 84 in the PNG.
      const std::uint8_t* a = &bmp->pixels[(y * 7 + x) * 4];
      const std::uint8_t* b = &png->pixels[(y * 19 + x) * 4];
      // Colour has to match even where the PNG is transparent, so a decoder that multiplied colour
      // by alpha would fail here. The extra parentheses keep the commas inside the braces from
      // splitting the macro's arguments.
      ASSERT_EQ((std::array{a[0], a[1], a[2], a[3]}), (std::array<std::uint8_t, 4>{b[0], b[1], b[2], 255}))
          << x << "," << y;
    }
  }

  // The palette PNG (tRNS) and the GIF (transparent index) hide the same pixels.
  auto palette = decode_image_limited(fixture("png_palette_trns"));
  auto gif = decode_image_limited(fixture("gif_interlaced_transparent"));
  ASSERT_TRUE(palette && gif);
  int hidden = 0;
  for (std::size_t i = 0; i < palette->pixels.size(); i += 4) {
    // Alpha must agree at each pixel, but colour is compared only where something shows: under
    // zero alpha the two formats may store different colours.
    ASSERT_EQ(gif->pixels[i + 3], palette->pixels[i + 3]) << i / 4;
    if (palette->pixels[i + 3] == 0)
      ++hidden;
    else
      EXPECT_TRUE(std::equal(&gif->pixels[i], &gif->pixels[i + 3], &palette->pixels[i])) << i / 4;
  }
  // Guards the loop above: with no transparent pixel in the fixtures it would pass without having
  // tested transparency.
  EXPECT_GT(hidden, 0);
}

// A picture larger than the fixtures, shrunk as thumbnails are: many source pixels per output pixel.
DecodedImage patterned(std::uint32_t width, std::uint32_t height, PixelLayout layout) {
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  // The layout must be set before this, as it decides how many bytes a pixel takes.
  image.pixels.resize(std::size_t{width} * height * image.bytes_per_pixel());
  // The fixed seed and the unsigned arithmetic, which wraps at 32 bits on each platform, make the
  // picture repeatable. The digests of the shrinking test depend on both.
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    state = state * 1103515245u + 12345u;
    const std::size_t pixel = i / image.bytes_per_pixel();
    // For x = 40, y = 0 the gradient is 120 / 4 = 30, the checkerboard adds 90 and the top three
    // bits of state add 0 to 7, giving 120 to 127. Larger sums wrap in the cast, which makes
    // further sharp edges. The factor i % 3 + 1 follows the byte index, so the channels differ
    // from one another and alpha varies as well.
    const std::uint32_t x = pixel % width, y = static_cast<std::uint32_t>(pixel / width);
    // Smooth gradients with sharp edges and some noise, as in screenshots and photos.
    image.pixels[i] = static_cast<std::uint8_t>((x * 3 + y * (i % 3 + 1)) / 4 + ((x / 37 + y / 23) % 2) * 90 + (state >> 29));
  }
  return image;
}

TEST(ImageCodecs, ShrinkingALargePictureGivesTheSameBytesEverywhere) {
  // The triangle digest comes first here, while in Expected the area digest does.
  struct Case {
    PixelLayout layout;
    std::string_view triangle, area;
  };
  const Case cases[] = {
      {PixelLayout::Rgba, "5bf136c6d9b55403", "206cdd2e2d364e60"},
      {PixelLayout::Rgb, "75e5579e660162b0", "54d062649e25f664"},
      {PixelLayout::GrayAlpha, "ea6c778e886ec121", "16a1c7cfde803a13"},
      {PixelLayout::Gray, "d1b466509cfc18e7", "4fd03f64b1f95f35"},
  };
  for (const auto& c : cases) {
    // Neither size divides evenly, so output pixels take fractions of source pixels: 997 / 398 is
    // about 2.51 and 997 / 480 about 2.08. The first size is what a 480 × 240 box leaves of the
    // picture, as 997 * 240 / 601 is about 398.
    auto image = patterned(997, 601, c.layout);
    SCOPED_TRACE(image.channels());
    EXPECT_EQ(digest(resize_triangle(image, 398, 240).pixels), c.triangle);
    EXPECT_EQ(digest(resize_area(image, 480, 289).pixels), c.area);
  }
}

// Any PNG reads as 8-bit RGBA for the capture: the pixels the general decoder gives, converted, whether
// the file is decoded whole or while its rows are read (here the last row first, then in pieces on
// several threads by the strip encoder). A damaged file gives none either way.
TEST(ImageCodecs, AnyPngReadsAsRgba8AndDamagedOnesAsNone) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> pngs;
  for (const auto& f : test::kImageFixtures) {
    if (f.name.starts_with("png_")) pngs.emplace_back(f.name, fixture(f.name));  // palette, grey 1 and 16 bits
  }
  // The last entry also becomes the file that is damaged further down, which changes bytes of its
  // width, height and colour type in place.
  const std::pair<PixelLayout, int> made[] = {{PixelLayout::Rgba, 16}, {PixelLayout::Rgb, 16}, {PixelLayout::Rgb, 8},
                                              {PixelLayout::GrayAlpha, 8}};
  for (const auto& [layout, depth] : made) {
    DecodedImage image = patterned(703, 401, layout);
    image.bit_depth = depth;
    // At 16 bits the byte count doubles: RGB goes from 703 * 401 * 3 = 845,709 to 1,691,418 bytes.
    // The pattern then fills the upper half of the picture and 0x5A the lower. At 8 bits the size
    // stays as it is.
    image.pixels.resize(image.pixels.size() * depth / 8, 0x5A);
    pngs.emplace_back(testing::PrintToString(image.channels()) + " channels, " + std::to_string(depth) + " bits",
                      *encode_png(image));
  }
  for (const auto& [what, bytes] : pngs) {
    SCOPED_TRACE(what);
    // The reference comes from the general decoder, whose output for the fixtures is pinned by the
    // digests of the first test.
    const auto expected = to_rgba8(*decode_image_limited(bytes));
    std::vector<std::uint8_t> whole;
    auto size = decode_png_rgba8(bytes, whole);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, expected.width);
    EXPECT_EQ(size->height, expected.height);
    EXPECT_TRUE(whole == expected.pixels);

    // The five old bytes must be replaced, not kept in front of the picture. The other buffer
    // needs its full size at once, because rows are written into it through a bare pointer.
    std::vector<std::uint8_t> pixels(5, 1), backwards(expected.pixels.size());
    // Starts as an error, so the check after decoding also fails if the callback was never run.
    std::expected<std::vector<std::uint8_t>, std::string> strips = std::unexpected("not run");
    ASSERT_TRUE(decode_png_rgba8(bytes, pixels, [&](const RgbaRows& rows) {
      const std::size_t stride = std::size_t{rows.width} * 4;
      // Testing before decrementing lets an unsigned counter run from height - 1 down to 0
      // inclusive. The strip encoder then reads the same rows again, so a row must stay readable
      // after its first use.
      for (std::uint32_t y = rows.height; y-- > 0;) rows.read(y, backwards.data() + y * stride);
      strips = encode_rgba_png_in_strips(rows, StripEffort::Quick);
    }));
    EXPECT_TRUE(pixels == expected.pixels);
    EXPECT_TRUE(backwards == expected.pixels);
    ASSERT_TRUE(strips);
    EXPECT_TRUE(decode_image_limited(*strips)->pixels == expected.pixels);
  }

  // Chunks are length, type, body and CRC; after the signature the first is IHDR (8 + 25 bytes).
  const auto good = pngs.back().second;
  // Each edit works on a fresh copy of the good file, so one kind of damage does not carry over
  // into the next.
  auto changed = [&](const std::function<void(std::vector<std::uint8_t>&)>& edit) {
    auto bytes = good;
    edit(bytes);
    return bytes;
  };
  // Recomputes the CRC of the chunk starting at chunk_at, so an edited header is refused for its
  // value and not for a stale checksum. The CRC covers type and body but not the length: for IHDR
  // at 8, with a 13-byte body, that is bytes 12 to 28, and the result goes to bytes 29 to 32,
  // highest byte first.
  auto with_crc = [](std::vector<std::uint8_t> bytes, std::size_t chunk_at) {
    std::uint32_t length = bytes[chunk_at] << 24 | bytes[chunk_at + 1] << 16 | bytes[chunk_at + 2] << 8 | bytes[chunk_at + 3];
    auto crc = crc32(0, bytes.data() + chunk_at + 4, length + 4);
    for (int i = 0; i < 4; ++i) bytes[chunk_at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return bytes;
  };
  // The end chunk is 12 bytes long, so dropping 5 cuts into it and dropping 12 removes it. In IHDR
  // the width is at bytes 16 to 19, the height at 20 to 23 and the colour type at 25. The first
  // size is 0x4001 = 16,385 wide. The second is 16,384 × 1,025, as the upper height bytes are
  // already zero; at four bytes a pixel that is 67,174,400 bytes, one row more than 64 MiB.
  const std::pair<const char*, std::vector<std::uint8_t>> damaged[] = {
      {"a changed byte in the image data", changed([](std::vector<std::uint8_t>& b) { b[b.size() / 2] ^= 1; })},
      {"cut short", changed([](std::vector<std::uint8_t>& b) { b.resize(b.size() - 5); })},
      {"no end chunk", changed([](std::vector<std::uint8_t>& b) { b.resize(b.size() - 12); })},
      {"not a PNG", changed([](std::vector<std::uint8_t>& b) { b[1] = 'X'; })},
      {"wider than the decoder allows", with_crc(changed([](std::vector<std::uint8_t>& b) { b[16] = 0, b[17] = 0, b[18] = 0x40, b[19] = 1; }), 8)},
      {"more pixels than 64 MiB of RGBA", with_crc(changed([](std::vector<std::uint8_t>& b) { b[16] = 0, b[17] = 0, b[18] = 0x40, b[19] = 0, b[22] = 0x04, b[23] = 1; }), 8)},
      {"a colour type that does not exist", with_crc(changed([](std::vector<std::uint8_t>& b) { b[25] = 5; }), 8)},
  };
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    std::vector<std::uint8_t> pixels;
    EXPECT_FALSE(decode_png_rgba8(bytes, pixels));
    EXPECT_FALSE(decode_png_rgba8(bytes, pixels, [&](const RgbaRows& rows) {
      // Asks for the last row, which damaged data may never deliver. Its content is not checked;
      // what counts is that the read returns, since otherwise the test would hang.
      std::vector<std::uint8_t> row(std::size_t{rows.width} * 4);
      rows.read(rows.height - 1, row.data());  // released, not left waiting
    }));
  }
}

TEST(ImageCodecs, QuickRgbaPngDecodesToThePixelsGiven) {
  // One strip, and pictures large enough to be compressed in two and in four strips side by side.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {7, 3}, {701, 800}, {1283, 1001}};
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    DecodedImage image = patterned(width, height, PixelLayout::Rgba);
    auto png = encode_rgba_png_quickly(image.pixels, width, height);
    ASSERT_TRUE(png) << png.error();
    auto back = decode_image_limited(*png);  // checks every CRC and the data's checksum
    ASSERT_TRUE(back);
    EXPECT_EQ(back->layout, PixelLayout::Rgba);
    EXPECT_EQ(back->bit_depth, 8);
    EXPECT_TRUE(back->pixels == image.pixels);
  }
  // A 2 × 2 picture needs 16 bytes, so 11 must be refused before anything is read past the end.
  EXPECT_FALSE(encode_rgba_png_quickly(std::vector<std::uint8_t>(11), 2, 2));
}

TEST(ImageCodecs, BitmapsCompressedRowByRowKeepEveryPixel) {
  // Large enough for several strips; an odd width pads each 24-bit row.
  const std::uint32_t width = 1283, height = 1001;
  // At 24 bits a row holds 1283 * 3 = 3,849 bytes and is padded to 3,852.
  const DecodedImage source = patterned(width, height, PixelLayout::Rgba);
  std::vector<std::uint8_t> opaque = source.pixels, clear = source.pixels;
  // Starts at the first alpha byte and steps by whole pixels, leaving the colours of both copies
  // as in the source.
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255, clear[i] = 0;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> dib;
    // A reference, so source and opaque have to outlive the cases.
    const std::vector<std::uint8_t>& rgba;
  };
  const Case cases[] = {
      {"24 bits, bottom-up", test::bitmap_of(source.pixels, width, height, 24, false), opaque},
      {"24 bits, top-down", test::bitmap_of(source.pixels, width, height, 24, true), opaque},
      {"32 bits with alpha, bottom-up", test::bitmap_of(source.pixels, width, height, 32, false), source.pixels},
      {"32 bits with alpha, top-down", test::bitmap_of(source.pixels, width, height, 32, true), source.pixels},
      {"32 bits, alpha all zero", test::bitmap_of(clear, width, height, 32, false), opaque},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rows = dib_rows(c.dib);
    ASSERT_TRUE(rows);
    // One rows object serves both efforts, so encoding must not use it up.
    for (StripEffort effort : {StripEffort::Quick, StripEffort::Thorough}) {
      auto png = encode_rgba_png_in_strips(*rows, effort);
      ASSERT_TRUE(png) << png.error();
      auto back = decode_image_limited(*png);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->layout, PixelLayout::Rgba);
      EXPECT_TRUE(back->pixels == c.rgba) << (effort == StripEffort::Quick ? "quick" : "thorough");
    }
    // Decoding the bitmap in one go must agree with reading it row by row, including the rule that
    // all-zero alpha means opaque.
    EXPECT_TRUE(decode_dib(c.dib)->pixels == c.rgba);
  }
  // Cut short by one byte: no rows to read past the end.
  auto cut = test::bitmap_of(source.pixels, width, height, 24, false);
  // The full bitmap is 40 + 3,852 * 1,001 = 3,855,892 bytes, and the last one is row padding; even
  // without that byte it is refused.
  cut.pop_back();
  EXPECT_FALSE(dib_rows(cut));
}

TEST(ImageCodecs, PicturesCompressedAtTheSameTimeEachKeepTheirOwnPixels) {
  // Captures on several threads share the encoder's helpers and kept compressors; each in turn
  // changes effort, so a kept compressor also changes level between pictures.
  std::vector<DecodedImage> pictures;
  // The sizes are 1024 × 700, 1085 × 703 and 1146 × 706, so pixels that end up in another thread's
  // picture cannot compare equal by chance.
  for (std::uint32_t i = 0; i < 3; ++i) pictures.push_back(patterned(1024 + 61 * i, 700 + 3 * i, PixelLayout::Rgba));
  // Each thread writes only its own element and the vector is not resized afterwards, so no lock
  // is needed.
  std::vector<std::string> failures(pictures.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    // i is copied because the loop changes it while the thread runs. The rest is captured by
    // reference, which holds because the threads are joined before those objects go away.
    threads.emplace_back([&, i] {
      const DecodedImage& picture = pictures[i];
      for (int round = 0; round < 4; ++round) {
        // Picture 0 starts Quick and picture 1 Thorough, so both efforts are asked for in the same
        // round.
        const StripEffort effort = (round + i) % 2 ? StripEffort::Thorough : StripEffort::Quick;
        auto png = encode_rgba_png_in_strips(rgba_rows(picture.pixels, picture.width, picture.height), effort);
        auto back = png ? decode_image_limited(*png) : std::nullopt;
        // An encoding error, a decoding error and wrong pixels all end up here; the last failing
        // round is the one reported.
        if (!back || back->pixels != picture.pixels) failures[i] = "round " + std::to_string(round);
      }
    });
  }
  // Joining comes before reading failures, as it makes the threads' writes visible, and destroying
  // a thread that was not joined ends the program.
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], "") << "picture " << i;
}

TEST(ImageCodecs, ThirtyTwoBitBitmapsKeepTheirAlphaUnlessItIsAllZero) {
  // A 2 × 1 BITMAPINFOHEADER bitmap, 32 bits, bottom-up, blue-green-red-alpha bytes.
  auto bitmap = [](std::uint32_t compression, std::array<std::uint32_t, 3> masks, std::uint8_t alpha0, std::uint8_t alpha1) {
    // Compression 3 means bit fields: three 4-byte masks for red, green and blue stand between the
    // 40-byte header and the pixels.
    std::vector<std::uint8_t> b(40 + (compression == 3 ? 12 : 0), 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, 40), put(4, 2), put(8, 1), b[12] = 1, b[14] = 32, put(16, compression);
    if (compression == 3) put(40, masks[0]), put(44, masks[1]), put(48, masks[2]);
    b.insert(b.end(), {10, 20, 30, alpha0, 40, 50, 60, alpha1});
    return b;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> dib;
    std::vector<std::uint8_t> rgba;
  };
  // One alpha of 128 is enough to keep the other pixel's 0. In the last case the red mask picks
  // the lowest byte, so 10, 20, 30 come out in stored order, and alpha is 255 because no mask
  // covers the fourth byte.
  const Case cases[] = {
      {"alpha kept", bitmap(0, {}, 128, 0), {30, 20, 10, 128, 60, 50, 40, 0}},
      {"all-zero alpha is opaque", bitmap(0, {}, 0, 0), {30, 20, 10, 255, 60, 50, 40, 255}},
      {"bit fields in another order", bitmap(3, {0x000000FF, 0x0000FF00, 0x00FF0000}, 1, 2),
       {10, 20, 30, 255, 40, 50, 60, 255}},
  };
  for (const auto& c : cases) {
    auto image = decode_dib(c.dib);
    ASSERT_TRUE(image) << c.what;
    EXPECT_EQ(image->pixels, c.rgba) << c.what;
  }
}

TEST(ImageCodecs, ThumbnailOfAFileWithANonAsciiName) {
  test::TempDir dir;
  // The name also has an extension in mixed case, so finding the image type must not depend on
  // lower case.
  auto path = dir.path() / path_from_utf8("剪贴板图片.WebP");
  auto bytes = fixture("webp_lossy_alpha");
  ASSERT_FALSE(
      write_file_durably(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  auto url = read_image_thumbnail_data_url(path);
  ASSERT_TRUE(url);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url->starts_with(prefix));
  // The prefix was asserted above, which matters because substr throws when the text is shorter
  // than the offset.
  auto png = base64_decode(std::string_view(*url).substr(prefix.size()));
  ASSERT_TRUE(png);
  auto thumb = decode_image_limited(*png);
  ASSERT_TRUE(thumb);
  // 19 × 13 touches the 480 × 240 box at 351 × 240.
  EXPECT_EQ(thumb->width, 351u);
  // Height is the limit: 240 / 13 is about 18.46, and 19 times that is 350.8, rounded to 351.
  // Filling the width of 480 would take 328 rows.
  EXPECT_EQ(thumb->height, 240u);
  EXPECT_EQ(digest(*png), "a927d41424606ead");
}

}  // namespace
}  // namespace vexlo
