/*
 * Turns encoded pictures held in memory into plain pixel buffers, resizes them and writes them out
 * as PNG. decode_image_limited picks a decoder from the leading bytes, and the decoders check the
 * size against the shared limits before they allocate pixels. Bitmaps are split into a checked
 * layout and rows read on demand, so a DIB can be resized without being expanded in full first.
 * Both resizers supply a weight function to one streaming pass over the source rows.
 * read_image_thumbnail_data_url chains it all: file checks, decoding, fitting to a box, PNG,
 * base64. Failures come back as an empty optional or an error text.
 */
#include "media/image.hpp"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <map>

#include "util/base64.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

namespace vexlo {

int DecodedImage::channels() const {
  switch (layout) {
    case PixelLayout::Gray: return 1;
    case PixelLayout::GrayAlpha: return 2;
    case PixelLayout::Rgb: return 3;
    case PixelLayout::Rgba: return 4;
  }
  // Reached only by a value outside the four enumerators.
  return 4;
}

namespace {

using Bytes = std::span<const std::uint8_t>;

// Both sides are bounded before they are multiplied, and the product is formed in 64 bits. A zero
// side is refused, so a picture that passes has at least one pixel and later code may divide by
// its width and height.
bool within_limits(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
  return width > 0 && height > 0 && width <= kMaxDecodeDimension && height <= kMaxDecodeDimension &&
         width * height * bytes_per_pixel <= kMaxDecodeAllocation;
}

// Input shorter than the signature is simply no match, so callers need no length check of their
// own.
bool starts_with(Bytes b, std::initializer_list<std::uint8_t> sig) {
  if (b.size() < sig.size()) return false;
  return std::equal(sig.begin(), sig.end(), b.begin());
}

// Neither reader checks bounds: the caller must have made sure that the two or four bytes from
// `at` on exist.
std::uint16_t le16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
// Each byte is widened to unsigned before the shift; as a promoted int, a top byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t le32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// ---------------------------------------------------------------- PNG

struct PngReadState {
  // A view of the caller's buffer, which has to outlive the decoding; `at` counts the bytes
  // already handed out.
  Bytes bytes;
  std::size_t at = 0;
};

// libpng expects exactly `length` bytes and the callback has no way to report fewer, so running
// out must go through png_error. That ends in png_throw_error and from there in the setjmp branch
// of decode_png.
void png_read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
  if (state->at + length > state->bytes.size()) png_error(png, "unexpected end of data");
  std::memcpy(out, state->bytes.data() + state->at, length);
  state->at += length;
}

// Replaces libpng's default handler, which would print the warning to stderr.
void png_quiet_warning(png_structp, png_const_charp) {}
// An error handler must not return to libpng. This one jumps to the setjmp of the running decode
// or encode and drops the message.
void png_throw_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Brings the many PNG forms down to one to four channels of 8 or 16 bits. Palettes become RGB,
// grey below 8 bits is widened, and a tRNS chunk becomes an alpha channel, so a palette picture
// with tRNS comes out as Rgba.
std::optional<DecodedImage> decode_png(Bytes bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_throw_error, png_quiet_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  PngReadState state{bytes};
  // The buffers are declared ahead of setjmp on purpose: an object with a destructor created after
  // it would be skipped by the jump, which C++ leaves undefined.
  DecodedImage image;
  std::vector<png_bytep> rows;
  // Returns 0 on the first pass. A libpng error further down comes back here with 1, which makes
  // this branch the one cleanup path for everything below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &state, png_read_from_memory);
  // Lets libpng itself refuse an oversized header inside png_read_info; the check on total memory
  // follows once the final layout is known.
  png_set_user_limits(png, kMaxDecodeDimension, kMaxDecodeDimension);
  png_read_info(png, info);
  int color = png_get_color_type(png, info);
  int depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  // PNG stores 16-bit samples with the high byte first, while `pixels` holds them in native order,
  // as sample_at reads them with a plain memcpy.
  if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  // Has to be requested before png_read_update_info; png_read_image then runs the passes of an
  // interlaced file by itself.
  png_set_interlace_handling(png);
  // From here on the getters describe the rows after the transforms. Asked earlier, they would
  // give the stored form, such as one channel for a palette picture.
  png_read_update_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  image.bit_depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
  switch (png_get_channels(png, info)) {
    case 1: image.layout = PixelLayout::Gray; break;
    case 2: image.layout = PixelLayout::GrayAlpha; break;
    case 3: image.layout = PixelLayout::Rgb; break;
    default: image.layout = PixelLayout::Rgba; break;
  }
  std::size_t stride = png_get_rowbytes(png, info);
  // The row pointers below step by libpng's row size, while other code computes the stride from
  // the width, so the two must agree: 100 pixels of 8-bit Rgba have to be 400 bytes. The jump
  // reuses the cleanup branch above.
  if (!within_limits(image.width, image.height, image.bytes_per_pixel()) ||
      stride != image.width * image.bytes_per_pixel())
    png_longjmp(png, 1);
  image.pixels.resize(stride * image.height);
  rows.resize(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = image.pixels.data() + y * stride;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

struct PngWriteState {
  std::vector<std::uint8_t> out;
};

// libpng delivers the encoded file in pieces, which are appended in the order they arrive.
void png_write_to_memory(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
  state->out.insert(state->out.end(), data, data + length);
}
// There is nothing to flush, yet a function must be given: libpng's default one would treat the
// state pointer as a FILE*.
void png_flush_nothing(png_structp) {}

// `fast` trades file size for speed and changes only the compression effort and the filter choice;
// the decoded pixels are the same either way. Errors inside libpng return to the setjmp below, as
// in decode_png.
std::expected<std::vector<std::uint8_t>, std::string> write_png(const DecodedImage& image, bool fast) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() < image.width * image.height * image.bytes_per_pixel())
    return std::unexpected("图片尺寸或像素数据无效");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_throw_error, png_quiet_warning);
  if (!png) return std::unexpected("PNG 编码器初始化失败");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected("PNG 编码器初始化失败");
  }
  PngWriteState state;
  std::vector<png_bytep> rows(image.height);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected("PNG 编码失败");
  }
  png_set_write_fn(png, &state, png_write_to_memory, png_flush_nothing);
  int color = PNG_COLOR_TYPE_RGBA;
  switch (image.layout) {
    case PixelLayout::Gray: color = PNG_COLOR_TYPE_GRAY; break;
    case PixelLayout::GrayAlpha: color = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case PixelLayout::Rgb: color = PNG_COLOR_TYPE_RGB; break;
    case PixelLayout::Rgba: color = PNG_COLOR_TYPE_RGBA; break;
  }
  png_set_IHDR(png, info, image.width, image.height, image.bit_depth, color, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (fast) {
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  }
  png_write_info(png, info);
  // The reverse of the swap in decode_png: samples lie in native order and the file needs the high
  // byte first. On writing, such a transform is set after png_write_info.
  if (image.bit_depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  std::size_t stride = image.width * image.bytes_per_pixel();
  // libpng's row type is not const, but it copies a row before transforming it, so the source
  // picture stays unchanged.
  for (std::uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.pixels.data() + y * stride);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // A member is not moved implicitly on return; without std::move the whole encoded file would be
  // copied.
  return std::move(state.out);
}

// ---------------------------------------------------------------- JPEG

struct JpegError {
  // Must stay the first member: jpeg_throw gets a pointer to `mgr` and casts it back to the whole
  // JpegError to reach `jump`.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg's default error_exit ends the process, and a replacement must not return either, so this
// one jumps back into decode_jpeg.
void jpeg_throw(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
// Drops warnings as well as trace messages. Damage that libjpeg only warns about, such as data
// that stops early, therefore still yields a picture.
void jpeg_quiet(j_common_ptr, int) {}

// Yields Gray or Rgb with 8 bits per sample. Four-channel files are read as CMYK and turned into
// RGB here, since libjpeg converts YCCK to CMYK but not CMYK to RGB.
std::optional<DecodedImage> decode_jpeg(Bytes bytes) {
  jpeg_decompress_struct cinfo{};
  JpegError err{};
  // Fills in all the default handlers, so the two overrides have to come after it.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_throw;
  err.mgr.emit_message = jpeg_quiet;
  DecodedImage image;
  std::vector<std::uint8_t> row;
  if (setjmp(err.jump)) {
    // cinfo starts out zeroed, so this does nothing if creating the decompressor was what failed.
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.out_color_space = cmyk ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
  image.layout = gray ? PixelLayout::Gray : PixelLayout::Rgb;
  // CMYK is counted with 4 bytes per pixel, the size of its scan lines, although the result holds
  // only 3. Checked after the header and before jpeg_start_decompress, which allocates working
  // memory.
  if (!within_limits(cinfo.image_width, cinfo.image_height, cmyk ? 4 : image.bytes_per_pixel())) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_start_decompress(&cinfo);
  // No scaling is requested, so these are the header's dimensions that were just checked.
  image.width = cinfo.output_width;
  image.height = cinfo.output_height;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * image.bytes_per_pixel());
  // One scan line in libjpeg's output form: four samples per pixel for CMYK, otherwise as many as
  // the result has.
  row.resize(static_cast<std::size_t>(image.width) * cinfo.output_components);
  std::size_t stride = image.width * image.bytes_per_pixel();
  while (cinfo.output_scanline < cinfo.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    std::uint32_t y = cinfo.output_scanline;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    std::uint8_t* out = image.pixels.data() + y * stride;
    if (!cmyk) {
      std::memcpy(out, row.data(), stride);
      continue;
    }
    // Adobe writes inverted CMYK; K scales the other three.
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = row.data() + x * 4;
      // With inverted values 255 means no ink, so a K of 255 leaves the colour as it is. For
      // example, 200 with a K of 128 gives 200 * 128 / 255 = 100.
      for (int c = 0; c < 3; ++c) out[x * 3 + c] = static_cast<std::uint8_t>(p[c] * p[3] / 255);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return image;
}

// ---------------------------------------------------------------- GIF (first frame)

struct GifReadState {
  Bytes bytes;
  std::size_t at = 0;
};

// Hands out what is left when less than `length` remains; giflib takes a short count as a read
// error. `at` does not pass the end, so the subtraction cannot wrap.
int gif_read_from_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* state = static_cast<GifReadState*>(gif->UserData);
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), state->bytes.size() - state->at);
  std::memcpy(out, state->bytes.data() + state->at, n);
  state->at += n;
  return static_cast<int>(n);
}

// Walks the records up to the first image and paints that frame onto a canvas the size of the
// logical screen. Later frames are not read.
std::optional<DecodedImage> decode_gif(Bytes bytes) {
  GifReadState state{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&state, gif_read_from_memory, &error);
  if (!gif) return std::nullopt;
  // Closes the GIF on each of the returns below. giflib reports errors by return value, so no jump
  // skips this destructor.
  struct Closer {
    GifFileType* gif;
    ~Closer() {
      int e = 0;
      DGifCloseFile(gif, &e);
    }
  } closer{gif};
  // The canvas is the whole logical screen in RGBA, hence 4 bytes per pixel whatever the size of
  // the frame.
  if (!within_limits(gif->SWidth, gif->SHeight, 4)) return std::nullopt;
  // -1 matches no palette index, so without a transparent colour no pixel is skipped for it.
  int transparent = -1;
  GifRecordType type;
  do {
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::nullopt;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return std::nullopt;
      // ext[0] is the block's length, bit 0 of ext[1] says whether a transparent colour is given,
      // and ext[4] is its index. A block of 4, 1, 10, 0, 7 makes index 7 transparent.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      // The remaining sub-blocks have to be read through before the next record can be asked for;
      // a null `ext` marks their end.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    // In a do-while, `continue` goes on to the condition. A terminator record thus ends the loop
    // here, and a GIF without an image falls through to the empty result.
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& desc = gif->Image;
    // The frame's own colour table takes precedence over the one shared by the file.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || desc.Width <= 0 || desc.Height <= 0) return std::nullopt;
    DecodedImage image;
    image.width = static_cast<std::uint32_t>(gif->SWidth);
    image.height = static_cast<std::uint32_t>(gif->SHeight);
    image.layout = PixelLayout::Rgba;
    // Zero bytes are fully transparent, so whatever the frame does not cover or skips stays
    // see-through.
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height * 4, 0);
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    std::vector<int> order;
    // `order` lists the frame's rows in the sequence the file stores them. Interlaced files use
    // four passes: for 10 rows that is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    if (desc.Interlace) {
      for (int pass : {0, 1, 2, 3}) {
        static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int y = start[pass]; y < desc.Height; y += step[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < desc.Height; ++y) order.push_back(y);
    }
    for (int y : order) {
      // Read even when the row lies outside the canvas, since the compressed lines can only be
      // taken in sequence; skipping the read would shift all later rows.
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return std::nullopt;
      int cy = desc.Top + y;
      if (cy < 0 || cy >= gif->SHeight) continue;
      for (int x = 0; x < desc.Width; ++x) {
        int cx = desc.Left + x;
        // A frame may reach over the edge of the screen, and an index may exceed its colour table.
        // Both are skipped, which keeps the writes inside the canvas and the reads inside the
        // table.
        if (cx < 0 || cx >= gif->SWidth || line[x] == transparent || line[x] >= map->ColorCount) continue;
        std::uint8_t* px = image.pixels.data() + (static_cast<std::size_t>(cy) * image.width + cx) * 4;
        const GifColorType& c = map->Colors[line[x]];
        px[0] = c.Red, px[1] = c.Green, px[2] = c.Blue, px[3] = 255;
      }
    }
    return image;
  } while (type != TERMINATE_RECORD_TYPE);
  return std::nullopt;
}

// ---------------------------------------------------------------- WebP

std::optional<DecodedImage> decode_webp(Bytes bytes) {
  WebPBitstreamFeatures features;
  // Reads the header only, so the limits can be applied before anything is decoded.
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  DecodedImage image;
  image.layout = features.has_alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
  // A negative size becomes 0, which within_limits refuses, instead of turning into a huge
  // unsigned number.
  if (!within_limits(static_cast<std::uint32_t>(std::max(features.width, 0)),
                     static_cast<std::uint32_t>(std::max(features.height, 0)), image.bytes_per_pixel()))
    return std::nullopt;
  image.width = static_cast<std::uint32_t>(features.width);
  image.height = static_cast<std::uint32_t>(features.height);
  std::size_t stride = image.width * image.bytes_per_pixel();
  image.pixels.resize(stride * image.height);
  // The decoder writes straight into `pixels` and returns null on failure. The variant has to
  // match the layout chosen above, or the stride would be wrong.
  std::uint8_t* done = features.has_alpha
                           ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                                                static_cast<int>(stride))
                           : WebPDecodeRGBInto(bytes.data(), bytes.size(), image.pixels.data(), image.pixels.size(),
                                               static_cast<int>(stride));
  if (!done) return std::nullopt;
  return image;
}

// ---------------------------------------------------------------- BMP / DIB / ICO

int mask_shift(std::uint32_t mask) { return mask ? std::countr_zero(mask) : 0; }
// Cuts one channel out of a pixel and stretches it to 0–255 with rounding. With the mask 0x7C00
// the pixel 0x4000 gives 16 out of 31, and (16 * 255 + 15) / 31 = 132. A missing mask gives 0.
std::uint8_t mask_value(std::uint32_t pixel, std::uint32_t mask) {
  if (!mask) return 0;
  std::uint32_t v = (pixel & mask) >> mask_shift(mask);
  std::uint32_t max = mask >> mask_shift(mask);
  return static_cast<std::uint8_t>(max ? (v * 255 + max / 2) / max : 0);
}

// Where a bitmap's pixels lie and how they are read.
struct DibLayout {
  std::uint32_t width = 0, height = 0;
  bool top_down = false;
  std::uint16_t bits = 0;
  // In the order red, green, blue, alpha; a zero alpha mask means that the pixels carry none.
  std::uint32_t masks[4] = {0, 0, 0, 0};
  // Offsets here and below count from the start of the DIB header, not of a file. Palette entries
  // take 3 bytes after the 12-byte header and 4 after the longer ones.
  std::size_t palette_at = 0, palette_count = 0, palette_entry = 4;
  // `stride` includes the padding that fills each row up to a multiple of 4 bytes.
  std::size_t data_at = 0, stride = 0;
  // Byte-wide blue, green, red (and alpha) channels, as screenshots come: the bytes swap places only.
  bool plain_bgra = false;
  // A 32-bit bitmap whose alpha bytes are all zero carries no alpha at all.
  bool opaque = false;
};

// Stops at the first pixel with a non-zero alpha. Row order does not matter, so rows are taken as
// stored. read_dib_layout may call it only once data_at, stride, masks and plain_bgra are set and
// the pixel data is known to fit.
bool dib_any_alpha(Bytes b, const DibLayout& d) {
  for (std::uint32_t row = 0; row < d.height; ++row) {
    const std::uint8_t* src = b.data() + d.data_at + static_cast<std::size_t>(row) * d.stride;
    for (std::uint32_t x = 0; x < d.width; ++x) {
      if (d.plain_bgra ? src[x * 4 + 3] != 0 : mask_value(le32(std::span(src, d.stride), x * 4), d.masks[3]) != 0)
        return true;
    }
  }
  return false;
}

// `and_mask`: an icon's DIB, whose height counts the colour rows and the transparency mask rows.
std::optional<DibLayout> read_dib_layout(Bytes b, std::optional<std::size_t> pixel_offset, bool and_mask) {
  // Everything that read_dib_row later indexes is checked in this function; the row reader itself
  // has no bounds checks on `b`. Twelve bytes cover the shortest header.
  if (b.size() < 12) return std::nullopt;
  std::uint32_t header = le32(b, 0);
  std::int64_t width = 0, height = 0;
  std::uint32_t compression = 0, colors_used = 0;
  DibLayout d;
  // The 12-byte header has 16-bit sizes, 3-byte palette entries and no compression field, so
  // compression stays 0.
  if (header == 12) {
    width = le16(b, 4);
    height = static_cast<std::int16_t>(le16(b, 6));
    d.bits = le16(b, 10);
    d.palette_entry = 3;
  } else if (header >= 40 && b.size() >= header) {
    width = static_cast<std::int32_t>(le32(b, 4));
    height = static_cast<std::int32_t>(le32(b, 8));
    d.bits = le16(b, 14);
    compression = le32(b, 16);
    colors_used = le32(b, 32);
    // The masks start at byte 40 in both cases: inside the header when it is at least 56 bytes
    // long, or directly behind a 40-byte header with compression 3. Only the longer headers have
    // an alpha mask.
    if (header >= 56 || (header == 40 && compression == 3 && b.size() >= 52)) {
      d.masks[0] = le32(b, 40), d.masks[1] = le32(b, 44), d.masks[2] = le32(b, 48);
      if (header >= 56) d.masks[3] = le32(b, 52);
    }
  } else {
    return std::nullopt;
  }
  // A 32-row icon states a height of 64. Halving comes before the limits, so they apply to the
  // real picture.
  if (and_mask) height /= 2;
  // A negative height means that the first stored row is the top one. The value is held in 64
  // bits, so negating even the smallest 32-bit number does not overflow.
  d.top_down = height < 0;
  if (d.top_down) height = -height;
  // The limit uses 4 bytes per pixel whatever the stored depth, because rows are delivered as
  // RGBA.
  if (width <= 0 || height <= 0 || !within_limits(width, height, 4)) return std::nullopt;
  if (compression != 0 && compression != 3) return std::nullopt;  // RLE and embedded JPEG/PNG: not supported
  const std::uint16_t bits = d.bits;
  if (compression == 3 && bits != 16 && bits != 32) return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
  d.width = static_cast<std::uint32_t>(width);
  d.height = static_cast<std::uint32_t>(height);
  // The palette follows the header, or the three masks (12 bytes) that come after a 40-byte header
  // with compression 3.
  d.palette_at = header + (header == 40 && compression == 3 ? 12 : 0);
  // A count of 0 stands for the full palette, for example 256 entries at 8 bits. Above 8 bits no
  // palette is used.
  d.palette_count = bits <= 8 ? (colors_used ? colors_used : (1u << bits)) : 0;
  if (d.palette_count > 256) return std::nullopt;
  // A BMP file states where its pixels start; a bare DIB has them right after the palette, for 8
  // bits at 40 + 256 * 4 = 1064.
  d.data_at = pixel_offset ? *pixel_offset : d.palette_at + d.palette_count * d.palette_entry;
  // Bits per row rounded up to whole 32-bit units: 10 pixels of 24 bits are 240 bits, (240 + 31) /
  // 32 = 8 units, so 32 bytes of which 30 are used.
  d.stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
  // The offset is compared first, so the subtraction after it cannot wrap.
  if (d.data_at > b.size() || b.size() - d.data_at < d.stride * d.height) return std::nullopt;
  if (d.palette_at + d.palette_count * d.palette_entry > b.size()) return std::nullopt;
  auto& masks = d.masks;
  // Without compression the layout is fixed, 5 bits per channel at 16 bits, so masks read from a
  // longer header are overwritten.
  if (bits == 16 && compression == 0) masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F, masks[3] = 0;
  if (bits == 32 && compression == 0) masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF,
                                      masks[3] = 0xFF000000;
  d.plain_bgra = bits == 32 && masks[0] == 0x00FF0000 && masks[1] == 0x0000FF00 && masks[2] == 0x000000FF &&
                 (masks[3] == 0xFF000000 || masks[3] == 0);
  // Comes last because the scan relies on the fields above. If the alpha bytes are all zero, the
  // picture would otherwise come out invisible.
  d.opaque = bits == 32 && masks[3] && !dib_any_alpha(b, d);
  return d;
}

// Row `row` from the top as RGBA.
void read_dib_row(Bytes b, const DibLayout& d, std::uint32_t row, std::uint8_t* out) {
  // Rows are normally stored from the bottom up: of 3 rows, output row 0 is stored row 2.
  const std::size_t src_row = d.top_down ? row : d.height - 1 - row;
  const std::uint8_t* src = b.data() + d.data_at + src_row * d.stride;
  const bool alpha = d.masks[3] && !d.opaque;
  if (d.plain_bgra) {
    for (std::uint32_t x = 0; x < d.width; ++x) {
      const std::uint8_t* in = src + x * 4;
      std::uint8_t* px = out + x * 4;
      px[0] = in[2], px[1] = in[1], px[2] = in[0], px[3] = alpha ? in[3] : 255;
    }
    return;
  }
  for (std::uint32_t x = 0; x < d.width; ++x) {
    std::uint8_t* px = out + x * 4;
    if (d.bits <= 8) {
      std::size_t bit = static_cast<std::size_t>(x) * d.bits;
      // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bit 12: byte 1,
      // shifted by 8 - 4 - 4 = 0, thus its low half.
      std::uint32_t index = (src[bit / 8] >> (8 - d.bits - bit % 8)) & ((1u << d.bits) - 1);
      // A shortened palette may lack the index; entry 0 is used then, which keeps the read inside
      // the checked palette.
      if (index >= d.palette_count) index = 0;
      const std::uint8_t* entry = b.data() + d.palette_at + index * d.palette_entry;
      px[0] = entry[2], px[1] = entry[1], px[2] = entry[0], px[3] = 255;
    } else if (d.bits == 24) {
      px[0] = src[x * 3 + 2], px[1] = src[x * 3 + 1], px[2] = src[x * 3], px[3] = 255;
    } else {
      std::uint32_t v = d.bits == 16 ? le16(std::span(src, d.stride), x * 2) : le32(std::span(src, d.stride), x * 4);
      px[0] = mask_value(v, d.masks[0]), px[1] = mask_value(v, d.masks[1]), px[2] = mask_value(v, d.masks[2]);
      px[3] = alpha ? mask_value(v, d.masks[3]) : 255;
    }
  }
}

// Expands the whole bitmap to RGBA and, for icons, applies the transparency mask stored after the
// colour rows.
std::optional<DecodedImage> decode_dib_impl(Bytes b, std::optional<std::size_t> pixel_offset, bool and_mask) {
  auto layout = read_dib_layout(b, pixel_offset, and_mask);
  if (!layout) return std::nullopt;
  DecodedImage image;
  image.width = layout->width;
  image.height = layout->height;
  image.layout = PixelLayout::Rgba;
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::uint32_t row = 0; row < image.height; ++row)
    read_dib_row(b, *layout, row, image.pixels.data() + static_cast<std::size_t>(row) * image.width * 4);
  // 32-bit icons bring their own alpha, so the mask is applied to the lower depths only.
  if (and_mask && layout->bits != 32) {
    // One bit per pixel with rows padded to 4 bytes: a width of 48 gives (48 + 31) / 32 = 2 units,
    // so 8 bytes.
    std::size_t mask_stride = ((image.width + 31) / 32) * 4;
    std::size_t mask_at = layout->data_at + layout->stride * image.height;
    // A mask that is cut off or absent is ignored as a whole; the colours still make a usable
    // picture.
    if (mask_at + mask_stride * image.height <= b.size()) {
      for (std::uint32_t row = 0; row < image.height; ++row) {
        const std::uint8_t* m = b.data() + mask_at + (image.height - 1 - row) * mask_stride;
        // Mask rows run from the bottom up with the leftmost pixel in the top bit. A set bit makes
        // the pixel transparent and leaves its colour in place.
        for (std::uint32_t x = 0; x < image.width; ++x)
          if ((m[x / 8] >> (7 - x % 8)) & 1) image.pixels[(static_cast<std::size_t>(row) * image.width + x) * 4 + 3] = 0;
      }
    }
  }
  return image;
}

std::optional<DecodedImage> decode_bmp(Bytes b) {
  if (b.size() < 14 + 12) return std::nullopt;
  // Counted from the start of the file, while the DIB begins after the 14-byte file header. A
  // stated 54 therefore becomes 40 within the DIB, and a value below 14 would wrap.
  std::uint32_t offset = le32(b, 10);
  if (offset < 14 || offset > b.size()) return std::nullopt;
  auto dib = b.subspan(14);
  auto image = decode_dib_impl(dib, offset - 14, false);
  return image;
}

// Decodes one picture out of the icon, the largest by area. The 6-byte header is followed by
// 16-byte entries, all of which must be present before any is read.
std::optional<DecodedImage> decode_ico(Bytes b) {
  if (b.size() < 6) return std::nullopt;
  std::uint16_t count = le16(b, 4);
  if (count == 0 || b.size() < 6 + static_cast<std::size_t>(count) * 16) return std::nullopt;
  std::size_t best = 0;
  std::uint64_t best_score = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + i * 16;
    // Sizes are single bytes, in which 0 stands for 256.
    std::uint64_t w = b[at] ? b[at] : 256, h = b[at + 1] ? b[at + 1] : 256;
    // Area counts first and bit depth only breaks ties: 32 x 32 scores 262176 at 32 bits and
    // 262152 at 8 bits. Among equal scores the first entry stays.
    std::uint64_t score = (w * h) << 8 | le16(b, at + 6);
    if (score > best_score) best_score = score, best = i;
  }
  const std::size_t entry = 6 + best * 16;
  std::uint32_t size = le32(b, entry + 8), offset = le32(b, entry + 12);
  if (offset > b.size() || size > b.size() - offset) return std::nullopt;
  auto data = b.subspan(offset, size);
  // An entry holds either a complete PNG or a DIB without a file header, whose height includes the
  // mask rows.
  if (starts_with(data, {0x89, 'P', 'N', 'G'})) return decode_png(data);
  return decode_dib_impl(data, std::nullopt, true);
}

// ---------------------------------------------------------------- resizing

// Separable resampling over float samples: `weights(center, scale)` gives the source range and the
// weight of each source index for one output index.
struct Contribution {
  // weights[k] belongs to source index first + k. Both weight functions return at least one weight
  // and scale the sum to 1, which keeps brightness unchanged.
  std::size_t first = 0;
  std::vector<float> weights;
};

using WeightFn = Contribution (*)(std::size_t out_index, double ratio, std::size_t src_len);

// Weights fall off linearly with the distance from the output pixel's centre. Shrinking widens the
// triangle by the ratio so that no source pixel is passed over; enlarging keeps a reach of one
// pixel, which is linear interpolation. From 4 to 2 pixels, output 0 has its centre at 1 and raw
// weights 0.75, 0.75, 0.25, which become about 0.43, 0.43, 0.14.
Contribution triangle_weights(std::size_t i, double ratio, std::size_t src_len) {
  double center = (static_cast<double>(i) + 0.5) * ratio;
  double scale = std::max(ratio, 1.0);
  double support = scale;
  auto left = static_cast<std::int64_t>(std::floor(center - support));
  auto right = static_cast<std::int64_t>(std::ceil(center + support));
  left = std::max<std::int64_t>(left, 0);
  right = std::min<std::int64_t>(right, static_cast<std::int64_t>(src_len));
  Contribution c;
  c.first = static_cast<std::size_t>(left);
  double total = 0;
  for (std::int64_t k = left; k < right; ++k) {
    double d = std::abs((static_cast<double>(k) + 0.5 - center) / scale);
    double w = d < 1 ? 1 - d : 0;
    c.weights.push_back(static_cast<float>(w));
    total += w;
  }
  // If no source pixel got any weight, the one nearest the centre is taken whole, which also
  // avoids a division by zero.
  if (total <= 0) {
    c.first = std::min<std::size_t>(static_cast<std::size_t>(std::max(center, 0.0)), src_len - 1);
    c.weights.assign(1, 1.0f);
    return c;
  }
  for (float& w : c.weights) w = static_cast<float>(w / total);
  return c;
}

// Each source pixel counts by how much of it the output pixel covers. From 3 to 2 pixels, output 0
// spans 0 to 1.5 and gets 1 and 0.5, scaled to 2/3 and 1/3. When enlarging, a span inside one
// source pixel just copies it.
Contribution area_weights(std::size_t i, double ratio, std::size_t src_len) {
  double start = static_cast<double>(i) * ratio, end = static_cast<double>(i + 1) * ratio;
  auto first = static_cast<std::size_t>(std::floor(start));
  auto last = std::min<std::size_t>(static_cast<std::size_t>(std::ceil(end)), src_len);
  // Rounding can push the start to the end of the source; stepping back leaves at least one index
  // to weigh.
  if (first >= last) first = last - 1;
  Contribution c;
  c.first = first;
  double total = 0;
  for (std::size_t k = first; k < last; ++k) {
    double w = std::min(end, static_cast<double>(k + 1)) - std::max(start, static_cast<double>(k));
    if (w < 0) w = 0;
    c.weights.push_back(static_cast<float>(w));
    total += w;
  }
  if (total <= 0) {
    c.weights.assign(c.weights.size(), 0.0f);
    c.weights[0] = 1.0f;
    return c;
  }
  for (float& w : c.weights) w = static_cast<float>(w / total);
  return c;
}

// `index` counts samples, not pixels. The 16-bit case copies through memcpy because a byte buffer
// promises no alignment for wider types.
float sample_at(const DecodedImage& img, std::size_t index) {
  if (img.bit_depth == 16) {
    std::uint16_t v;
    std::memcpy(&v, img.pixels.data() + index * 2, 2);
    return v;
  }
  return img.pixels[index];
}

// One source row through the horizontal weights. Each channel sums its terms in source order, so the
// result does not depend on how many channels are worked on at once.
template <std::size_t CH>
void resample_row(const float* row, const std::vector<Contribution>& columns, float* out) {
#if defined(__GNUC__)
  if constexpr (CH == 4) {
    // Four channels side by side in one vector: the same sums, lane by lane, in a quarter of the steps.
    using Float4 = float __attribute__((vector_size(16)));
    for (const Contribution& c : columns) {
      Float4 acc = {};
      const float* s = row + c.first * 4;
      for (std::size_t j = 0; j < c.weights.size(); ++j) {
        Float4 v;
        // The row is aligned for single floats only, so the four values are copied in rather than
        // read through a vector pointer.
        std::memcpy(&v, s + j * 4, sizeof v);
        acc += c.weights[j] * v;
      }
      std::memcpy(out, &acc, sizeof acc);
      out += 4;
    }
    return;
  }
#endif
  for (const Contribution& c : columns) {
    float acc[CH] = {};
    const float* s = row + c.first * CH;
    for (std::size_t j = 0; j < c.weights.size(); ++j) {
      const float w = c.weights[j];
      for (std::size_t k = 0; k < CH; ++k) acc[k] += w * s[j * CH + k];
    }
    for (std::size_t k = 0; k < CH; ++k) out[k] = acc[k];
    out += CH;
  }
}

// The source picture's shape, and its rows read one at a time from the top, each as floats.
struct ResampleSource {
  std::uint32_t width, height;
  PixelLayout layout;
  int bit_depth;
  std::function<void(std::uint32_t y, float* row)> load;  // called for the rows that feed the output only
  std::function<void(std::uint32_t y)> passed;            // after row y, whether it was loaded or not
};

// Streams the source once from top to bottom and keeps its layout and bit depth. Beside one source
// row and one scaled row it holds the whole output as floats in `acc`. A requested size of 0 is
// raised to 1.
DecodedImage resample_rows(const ResampleSource& src, std::uint32_t width, std::uint32_t height, WeightFn weight_fn) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  const std::size_t ch = static_cast<std::size_t>(DecodedImage{0, 0, src.layout, src.bit_depth, {}}.channels());
  const float max_value = src.bit_depth == 16 ? 65535.0f : 255.0f;
  const std::size_t out_row = static_cast<std::size_t>(width) * ch;
  double rx = static_cast<double>(src.width) / width;
  std::vector<Contribution> columns;
  columns.reserve(width);
  for (std::uint32_t x = 0; x < width; ++x) columns.push_back(weight_fn(x, rx, src.width));
  // The vertical weights turned around: for each source row, the output rows it feeds and how much.
  // Listed by output row first, so every output row still sums its source rows from the top down.
  struct Feed {
    std::uint32_t row;
    float weight;
  };
  // Indexed by source row. Going from 4 to 2 rows with triangle weights, source row 1 feeds output
  // row 0 with about 0.43 and output row 1 with about 0.14.
  std::vector<std::vector<Feed>> feeds(src.height);
  double ry = static_cast<double>(src.height) / height;
  for (std::uint32_t y = 0; y < height; ++y) {
    Contribution c = weight_fn(y, ry, src.height);
    for (std::size_t j = 0; j < c.weights.size(); ++j) feeds[c.first + j].push_back({y, c.weights[j]});
  }
  // One pass over the source, row by row as it lies in memory: each row is turned into floats once,
  // scaled horizontally, and added into the output rows it feeds. No picture-sized buffer is needed.
  const std::size_t in_row = static_cast<std::size_t>(src.width) * ch;
  std::vector<float> row(in_row), scaled(out_row), acc(out_row * height, 0.0f);
  for (std::uint32_t y = 0; y < src.height; ++y) {
    // `passed` is still called for a row that is not loaded, so the source sees its progress
    // without gaps.
    if (feeds[y].empty()) {
      if (src.passed) src.passed(y);
      continue;
    }
    src.load(y, row.data());
    // The row has been copied into `row` by now, so the source may already give up the memory
    // behind it.
    if (src.passed) src.passed(y);
    switch (ch) {
      case 1: resample_row<1>(row.data(), columns, scaled.data()); break;
      case 2: resample_row<2>(row.data(), columns, scaled.data()); break;
      case 3: resample_row<3>(row.data(), columns, scaled.data()); break;
      default: resample_row<4>(row.data(), columns, scaled.data()); break;
    }
    for (const Feed& feed : feeds[y]) {
      float* into = acc.data() + static_cast<std::size_t>(feed.row) * out_row;
      for (std::size_t i = 0; i < out_row; ++i) into[i] += feed.weight * scaled[i];
    }
  }
  DecodedImage out;
  out.width = width;
  out.height = height;
  out.layout = src.layout;
  out.bit_depth = src.bit_depth;
  out.pixels.resize(static_cast<std::size_t>(width) * height * out.bytes_per_pixel());
  for (std::size_t i = 0; i < acc.size(); ++i) {
    // Rounds to the nearest value instead of cutting off. The clamp catches float sums that drift
    // past the maximum, since converting a value outside the integer type's range is undefined.
    float v = std::clamp(std::round(acc[i]), 0.0f, max_value);
    if (out.bit_depth == 16) {
      auto s = static_cast<std::uint16_t>(v);
      std::memcpy(out.pixels.data() + i * 2, &s, 2);
    } else {
      out.pixels[i] = static_cast<std::uint8_t>(v);
    }
  }
  return out;
}

// Feeds a picture already in memory to resample_rows. The loader captures by reference, which
// holds because it is used only during this call. The depth is tested once per row, not per
// sample.
DecodedImage resample(const DecodedImage& src, std::uint32_t width, std::uint32_t height, WeightFn weight_fn) {
  const std::size_t in_row = static_cast<std::size_t>(src.width) * src.channels();
  ResampleSource rows{src.width, src.height, src.layout, src.bit_depth,
                      [&](std::uint32_t y, float* row) {
                        const std::size_t at = static_cast<std::size_t>(y) * in_row;
                        if (src.bit_depth == 16) {
                          for (std::size_t i = 0; i < in_row; ++i) row[i] = sample_at(src, at + i);
                        } else {
                          for (std::size_t i = 0; i < in_row; ++i) row[i] = src.pixels[at + i];
                        }
                      },
                      {}};
  return resample_rows(rows, width, height, weight_fn);
}

}  // namespace

// Reads RGBA rows from a callback, so only one source row of bytes is held here at a time.
DecodedImage resize_triangle(const RgbaRows& rows, std::uint32_t width, std::uint32_t height) {
  const std::size_t in_row = static_cast<std::size_t>(rows.width) * 4;
  std::vector<std::uint8_t> bytes(in_row);
  ResampleSource source{rows.width, rows.height, PixelLayout::Rgba, 8,
                        [&](std::uint32_t y, float* row) {
                          rows.read(y, bytes.data());
                          for (std::size_t i = 0; i < in_row; ++i) row[i] = bytes[i];
                        },
                        {}};
  // Rows are taken in rising order, so once row y is done nothing below y + 1 is read again. The
  // callback is optional and is hooked up only when set.
  if (rows.release_below) source.passed = [&](std::uint32_t y) { rows.release_below(y + 1); };
  return resample_rows(source, width, height, triangle_weights);
}

// The content alone decides; no file name or extension is consulted. Data with no known signature
// gives an empty result.
std::optional<DecodedImage> decode_image_limited(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return decode_png(bytes);
  if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) return decode_jpeg(bytes);
  if (starts_with(bytes, {'G', 'I', 'F', '8'})) return decode_gif(bytes);
  // RIFF is a container shared with other formats such as WAV, so the "WEBP" tag at byte 8 has to
  // match too.
  if (bytes.size() >= 12 && starts_with(bytes, {'R', 'I', 'F', 'F'}) && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0)
    return decode_webp(bytes);
  if (starts_with(bytes, {'B', 'M'})) return decode_bmp(bytes);
  if (starts_with(bytes, {0, 0, 1, 0})) return decode_ico(bytes);
  return std::nullopt;
}

// Reads dimensions from the headers without decoding pixels. It applies no size limits, so a
// result does not mean that decode_image_limited will accept the picture. Icons give no size here.
std::optional<ImageSize> image_size_of(std::span<const std::uint8_t> bytes) {
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
  };
  if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
    // IHDR must come first: after the 8-byte signature, 4 bytes of length and 4 of type, the width
    // lies at 16 and the height at 20.
    if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return std::nullopt;
    return ImageSize{be32(16), be32(20)};
  }
  if (starts_with(bytes, {0xFF, 0xD8, 0xFF})) {
    // The first start-of-frame segment (SOF0–SOF15 but DHT, JPG and DAC) gives height, then width.
    for (std::size_t at = 2; at + 9 <= bytes.size() && bytes[at] == 0xFF;) {
      const std::uint8_t marker = bytes[at + 1];
      if (marker == 0xFF) {
        ++at;  // fill byte
        continue;
      }
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        return ImageSize{static_cast<std::uint32_t>(bytes[at + 7] << 8 | bytes[at + 8]),
                         static_cast<std::uint32_t>(bytes[at + 5] << 8 | bytes[at + 6])};
      // A segment's length counts its own two bytes but not the marker. A segment at 2 with length
      // 16 is followed by the next at 2 + 2 + 16 = 20.
      at += 2 + (static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3]);
    }
    return std::nullopt;
  }
  if (starts_with(bytes, {'G', 'I', 'F', '8'})) {
    if (bytes.size() < 10) return std::nullopt;
    return ImageSize{le16(bytes, 6), le16(bytes, 8)};
  }
  if (bytes.size() >= 12 && starts_with(bytes, {'R', 'I', 'F', 'F'}) && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    int width = 0, height = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) return std::nullopt;
    return ImageSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  }
  if (starts_with(bytes, {'B', 'M'}) && bytes.size() >= 14 + 12) {
    auto dib = bytes.subspan(14);
    const std::uint32_t header = le32(dib, 0);
    if (header == 12) return ImageSize{le16(dib, 4), le16(dib, 6)};
    if (header < 40 || dib.size() < header) return std::nullopt;
    // Negative for bitmaps stored from the top down; the 64-bit type lets even the smallest 32-bit
    // value be negated.
    const auto height = static_cast<std::int64_t>(static_cast<std::int32_t>(le32(dib, 8)));
    return ImageSize{le32(dib, 4), static_cast<std::uint32_t>(height < 0 ? -height : height)};
  }
  return std::nullopt;
}

// Expects the data to begin with the DIB header, without a BMP file header; the pixel position is
// worked out from the header and palette.
std::optional<DecodedImage> decode_dib(std::span<const std::uint8_t> dib) {
  return decode_dib_impl(dib, std::nullopt, false);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const DecodedImage& image) {
  return write_png(image, true);
}

// Uses the first width * height * 4 bytes and ignores any beyond them. Unlike encode_png it keeps
// libpng's default compression.
std::expected<std::vector<std::uint8_t>, std::string> encode_rgba_png(std::span<const std::uint8_t> rgba,
                                                                      std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4)
    return std::unexpected("图片尺寸或像素数据无效");
  // Layout and bit depth are left at the defaults of DecodedImage, which have to be Rgba and 8 for
  // the bytes to be read correctly.
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.pixels.assign(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(width) * height * 4));
  return write_png(image, false);
}

// The rows are a view, not a copy: `rgba` must outlive the result and hold width * height * 4
// bytes, as nothing is checked here.
RgbaRows rgba_rows(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  return {width, height, [rgba, stride](std::uint32_t row, std::uint8_t* out) {
            std::memcpy(out, rgba.data() + row * stride, stride);
          }};
}

// The header checks and the alpha scan run once, and the resulting layout is copied into the
// reader. The DIB bytes are not copied and must outlive the result.
std::optional<RgbaRows> dib_rows(std::span<const std::uint8_t> dib) {
  auto layout = read_dib_layout(dib, std::nullopt, false);
  if (!layout) return std::nullopt;
  return RgbaRows{layout->width, layout->height,
                  [dib, d = *layout](std::uint32_t row, std::uint8_t* out) { read_dib_row(dib, d, row, out); }};
}

DecodedImage to_rgba8(const DecodedImage& image) {
  if (image.layout == PixelLayout::Rgba && image.bit_depth == 8) return image;
  DecodedImage out;
  out.width = image.width;
  out.height = image.height;
  const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
  out.pixels.resize(count * 4);
  const std::size_t ch = static_cast<std::size_t>(image.channels());
  for (std::size_t i = 0; i < count; ++i) {
    // Alpha starts at 255 and the unused channels at 0; only the channels present overwrite them.
    std::uint8_t s[4] = {0, 0, 0, 255};
    for (std::size_t k = 0; k < ch; ++k) {
      float v = sample_at(image, i * ch + k);
      // 65535 / 257 is exactly 255, so the full ranges map onto each other; 32768 / 257 is 127.5
      // and a little more, which rounds to 128.
      s[k] = static_cast<std::uint8_t>(image.bit_depth == 16 ? std::lround(v / 257.0f) : v);
    }
    std::uint8_t* px = out.pixels.data() + i * 4;
    switch (image.layout) {
      case PixelLayout::Gray: px[0] = px[1] = px[2] = s[0], px[3] = 255; break;
      case PixelLayout::GrayAlpha: px[0] = px[1] = px[2] = s[0], px[3] = s[1]; break;
      case PixelLayout::Rgb: px[0] = s[0], px[1] = s[1], px[2] = s[2], px[3] = 255; break;
      case PixelLayout::Rgba: std::memcpy(px, s, 4); break;
    }
  }
  return out;
}

DecodedImage resize_triangle(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  return resample(image, width, height, triangle_weights);
}

DecodedImage resize_area(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
  return resample(image, width, height, area_weights);
}

// Takes the extension without its dot, in any ASCII case. The table is wider than the decoders:
// TIFF and SVG have a type here, but decode_image_limited recognises neither.
std::optional<std::string> image_mime_for_extension(std::string_view extension) {
  static const std::map<std::string, std::string> table = {
      {"png", "image/png"},   {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
      {"bmp", "image/bmp"},   {"webp", "image/webp"},  {"tif", "image/tiff"},    {"tiff", "image/tiff"},
      {"ico", "image/x-icon"}, {"svg", "image/svg+xml"}};
  if (auto it = table.find(ascii_lower(extension)); it != table.end()) return it->second;
  return std::nullopt;
}

// Gives an SVG back unrendered in a data URL and any other picture as a freshly encoded PNG. The
// extension decides whether the file is looked at and whether it counts as SVG; for the rest, the
// content picks the decoder.
std::optional<std::string> read_image_thumbnail_data_url(const std::filesystem::path& path) {
  constexpr std::uintmax_t kMaxFile = 5'242'880;
  constexpr std::uintmax_t kMaxSvg = 262'144;
  // The extension after the last "." of the file name; a leading dot alone makes no extension.
  std::string name = path_to_utf8(path.filename());
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  auto mime = image_mime_for_extension(std::string_view(name).substr(dot + 1));
  if (!mime) return std::nullopt;
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);  // links are followed, as opening the file does
  // Checked before opening, because opening something like a named pipe could block.
  if (ec || status.type() != std::filesystem::file_type::regular) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFile) return std::nullopt;
  // One byte more than allowed, so a file that grew after file_size was asked is still noticed by
  // the count below.
  std::vector<std::uint8_t> bytes(kMaxFile + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Reaching the end before the buffer is full sets the fail bit on a normal read, so only bad()
  // tells of a real error.
  if (in.bad()) return std::nullopt;
  auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxFile) return std::nullopt;
  bytes.resize(got);
  if (*mime == "image/svg+xml") {
    if (bytes.size() > kMaxSvg) return std::nullopt;
    return "data:" + *mime + ";base64," + base64_encode(bytes);
  }
  auto image = decode_image_limited(bytes);
  if (!image) return std::nullopt;
  // Fits the picture into 480 x 240 with its proportions kept. 1920 x 1080 gives the smaller ratio
  // 240 / 1080 and becomes 427 x 240; 48 x 48 is enlarged to 240 x 240.
  double ratio = std::min(480.0 / image->width, 240.0 / image->height);
  // The lower bound of 1 matters for extreme shapes: 5000 x 1 scales to a height of 0.096, which
  // would round to 0.
  auto w = static_cast<std::uint32_t>(std::max(1.0, std::round(image->width * ratio)));
  auto h = static_cast<std::uint32_t>(std::max(1.0, std::round(image->height * ratio)));
  auto png = encode_png(resize_area(*image, w, h));
  if (!png) return std::nullopt;
  return "data:image/png;base64," + base64_encode(*png);
}

}  // namespace vexlo
