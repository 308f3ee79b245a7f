/*
 * Pins the text forms of copied file lists and pictures, and the limits past which they are
 * refused. File lists go through JSON with paths and a cut flag, from which a short preview of
 * names is made. Pictures go through base64 data URLs and are decoded again to compare sizes or
 * pixels. The tests share no state; the one that needs files makes its own temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "clipboard/files_content.hpp"
#include "clipboard/image_data_url.hpp"
#include "clipboard_test_support.hpp"
#include "media/image.hpp"
#include "util/base64.hpp"

namespace vexlo {
namespace {

TEST(FilesContent, FormatAndParseRoundTrip) {
  std::string text = format_files_content({"C:\\a.txt", "D:\\目录\\\"q\".txt", std::string("x\x01\ty")}, true);
  EXPECT_EQ(text, "{\"paths\":[\"C:\\\\a.txt\",\"D:\\\\目录\\\\\\\"q\\\".txt\",\"x\\u0001\\ty\"],\"cut\":true}");
  auto parsed = parse_files_content(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->paths[0], "C:\\a.txt");
  EXPECT_EQ(parsed->paths[2], std::string("x\x01\ty"));
  EXPECT_TRUE(parsed->cut);
  EXPECT_EQ(format_files_content({"C:\\a.txt"}, false), "{\"paths\":[\"C:\\\\a.txt\"],\"cut\":false}");
}

TEST(FilesContent, ParseRefusesWhatIsNoFilesEntry) {
  std::string many = "{\"paths\":[";
  // Apart from its 201 entries this list is well formed, and a missing cut flag is allowed, so
  // only the count can get it refused.
  for (int i = 0; i < 201; ++i) many += std::string(i ? "," : "") + "\"p" + std::to_string(i) + "\"";
  many += "]}";
  // 32768 and 32767 stand on either side of the length limit: one byte more turns an accepted path
  // into a refused one.
  std::string long_path = "{\"paths\":[\"" + std::string(32768, 'a') + "\"]}";
  std::string ok_path = "{\"paths\":[\"" + std::string(32767, 'a') + "\"]}";
  struct Case {
    std::string content;
    bool valid;
  } cases[] = {
      {"{\"paths\":[\"a\"]}", true},
      {"{\"paths\":[\"a\"],\"x\":1}", true},
      {" {\"paths\":[\"a\"],\"cut\":false} ", true},
      {ok_path, true},
      {"{\"paths\":[]}", false},
      {many, false},
      {"{\"paths\":[\"\"]}", false},
      {"{\"paths\":[\"a\\u0000b\"]}", false},
      {long_path, false},
      {"{\"paths\":[\"a\"],\"paths\":[\"b\"]}", false},
      {"{\"paths\":[\"a\"],\"cut\":true,\"cut\":false}", false},
      {"{\"paths\":[\"a\"],\"cut\":1}", false},
      {"{\"paths\":[\"a\"]} x", false},
      {"{\"paths\":[1]}", false},
      {"[\"a\"]", false},
      {"not json", false},
  };
  for (auto& c : cases) EXPECT_EQ(parse_files_content(c.content).has_value(), c.valid) << c.content.substr(0, 60);
  EXPECT_FALSE(parse_files_content("{\"paths\":[\"a\"]}")->cut);
}

TEST(FilesContent, PreviewText) {
  EXPECT_EQ(files_preview_text(format_files_content({"C:\\dir\\a.txt", "D:/b.png"}, false)), "a.txt、b.png");
  // A path that ends in a separator leaves no last name, so the preview is empty rather than the
  // folder's name.
  EXPECT_EQ(files_preview_text("{\"paths\":[\"C:\\\\dir\\\\\"]}"), "");
  EXPECT_EQ(files_preview_text("not json"), "");
  EXPECT_EQ(files_preview_text("{\"paths\":[]}"), "");
  std::vector<std::string> names;
  // A hundred names of 10 characters with 99 separators would make 1099 code points, well past the
  // limit of 200.
  for (int i = 0; i < 100; ++i) names.push_back("C:\\" + std::string(10, 'n'));
  std::string preview = files_preview_text(format_files_content(names, false));
  EXPECT_EQ(preview, first_code_points_copy(preview, 200));
  EXPECT_EQ(code_points(preview), 200u);
}

TEST(ImageDataUrl, DecodeAcceptsOnlyBase64ImageUrls) {
  auto png = test::png_bytes(2, 2);
  std::string b64 = base64_encode(png);
  EXPECT_TRUE(decode_image_data_url("data:image/png;base64," + b64));
  // PNG bytes under a JPEG label still decode: the label must name an image type, but is not
  // compared with the bytes.
  EXPECT_TRUE(decode_image_data_url("data:image/jpeg;base64," + b64));
  EXPECT_TRUE(decode_image_data_url("data:image/png;base64," + b64 + "\n"));
  EXPECT_FALSE(decode_image_data_url("data:image/png," + b64));
  EXPECT_FALSE(decode_image_data_url("data:text/plain;base64," + b64));
  EXPECT_FALSE(decode_image_data_url("data:image/png;base64"));
  EXPECT_FALSE(decode_image_data_url("data:image/png;base64,@@@@"));
  EXPECT_EQ(*decode_image_data_url("data:image/png;base64," + b64), png);
}

TEST(ImageDataUrl, LargePicturesTextIsTheSameWhenMadeInPieces) {
  // Small ones in one go; large ones in pieces of whole 3-byte groups, with sizes that leave the last
  // piece short, padded, or empty.
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{262'139}, std::size_t{262'140},
                           std::size_t{262'141}, std::size_t{1'000'001}, std::size_t{2'097'153}, std::size_t{2'621'440}}) {
    std::vector<std::uint8_t> bytes(size);
    // Cut to a byte, i * 131 alone repeats after 256 steps; i / 977 shifts the pattern along the
    // way, so a misplaced piece is likelier to show.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 977);
    const std::string url = png_data_url(bytes);
    EXPECT_EQ(url.size(), png_data_url_size(size)) << size;
    EXPECT_TRUE(url == "data:image/png;base64," + base64_encode(bytes)) << size;
  }
}

TEST(ImageDataUrl, ThumbnailsNeverEnlargeAndNeedNoSecondDecode) {
  // The box is 480 by 240 and the tighter side sets the scale: 960x240 halves to 480x120, and
  // 100x1000 shrinks by 0.24 to 24x240. 1000x1 would come to a height of 0.48, which is held at 1.
  struct Case {
    std::uint32_t w, h, want_w, want_h;
  } cases[] = {{480, 240, 480, 240}, {960, 240, 480, 120}, {1000, 1, 480, 1}, {100, 1000, 24, 240}};
  for (auto& c : cases) {
    std::string url = png_data_url(test::png_bytes(c.w, c.h));
    auto thumb = make_thumbnail_data_url(url);
    ASSERT_TRUE(thumb);
    // A capture has the pixels at hand and skips decoding its own URL: the thumbnail is the same.
    auto pixels = decode_image_limited(test::png_bytes(c.w, c.h));
    ASSERT_TRUE(pixels);
    EXPECT_EQ(thumbnail_data_url_of(*pixels, url), thumb) << c.w << "x" << c.h;
    if (c.w == c.want_w && c.h == c.want_h) {
      EXPECT_EQ(*thumb, url);
      continue;
    }
    auto image = decode_image_limited(*decode_image_data_url(*thumb));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.want_w);
    EXPECT_EQ(image->height, c.want_h);
  }
  EXPECT_FALSE(make_thumbnail_data_url("data:image/png;base64," + base64_encode(std::string("no image"))));
}

TEST(Images, DecodeKeepsLayoutAndRefusesOtherFormats) {
  auto rgba = test::png_bytes(3, 2);
  auto decoded = decode_image_limited(rgba);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->layout, PixelLayout::Rgba);
  EXPECT_EQ(decoded->width, 3u);
  DecodedImage gray16{5, 4, PixelLayout::Gray, 16, std::vector<std::uint8_t>(5 * 4 * 2, 0x80)};
  auto gray_png = encode_png(gray16);
  ASSERT_TRUE(gray_png);
  auto gray = decode_image_limited(*gray_png);
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->layout, PixelLayout::Gray);
  EXPECT_EQ(gray->bit_depth, 16);
  EXPECT_EQ(gray->pixels, gray16.pixels);
  const std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0};
  EXPECT_FALSE(decode_image_limited(tiff));
  EXPECT_FALSE(decode_image_limited(std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(Images, FileThumbnailTouchesTheBox) {
  test::TempDir dir;
  auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // Binary mode keeps a PNG's newline bytes from being translated on Windows, and the temporary
    // stream closes with the statement, so the file is complete before its path is returned.
    std::ofstream(dir.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
    return dir.path() / name;
  };
  // Unlike the thumbnails of data URLs, those of files are enlarged too: 100x50 grows by 4.8 to
  // 480x240.
  struct Case {
    std::uint32_t w, h, want_w, want_h;
  } cases[] = {{100, 50, 480, 240}, {1000, 1, 480, 1}, {240, 480, 120, 240}};
  for (auto& c : cases) {
    auto url = read_image_thumbnail_data_url(write("p.PNG", test::png_bytes(c.w, c.h)));
    ASSERT_TRUE(url);
    auto image = decode_image_limited(*decode_image_data_url(*url));
    EXPECT_EQ(image->width, c.want_w);
    EXPECT_EQ(image->height, c.want_h);
  }
  // The extension counts as well as the content: valid PNG bytes named .txt are refused, while the
  // upper-case .PNG above is accepted.
  EXPECT_FALSE(read_image_thumbnail_data_url(write("p.txt", test::png_bytes(4, 4))));
  // Spaces are no SVG, yet they are accepted at exactly 262144 bytes: the text is not checked, and
  // one byte more is refused.
  std::string svg(262'144, ' ');
  EXPECT_TRUE(read_image_thumbnail_data_url(write("a.svg", std::vector<std::uint8_t>(svg.begin(), svg.end()))));
  svg += ' ';
  EXPECT_FALSE(read_image_thumbnail_data_url(write("b.svg", std::vector<std::uint8_t>(svg.begin(), svg.end()))));
  std::filesystem::create_directory(dir.path() / "dir.png");
  EXPECT_FALSE(read_image_thumbnail_data_url(dir.path() / "dir.png"));
}

}  // namespace
}  // namespace vexlo
