// A PNG file decoded as 8-bit RGBA for the capture, which stores every picture as a PNG made from its
// pixels: a large picture's rows are handed to the encoder as soon as they are decoded, so compressing
// them overlaps decoding instead of following it, through a ring of rows that the encoder frees as it goes.
#include <png.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "media/image.hpp"

namespace vexlo {

namespace {

struct PngSource {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void read_png_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->bytes.size() - source->at) png_error(png, "unexpected end of data");
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
}

void ignore_png_warning(png_structp, png_const_charp) {}
void jump_on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Rows decoded so far, held in a ring of `slots` rows (the whole picture when it has as many). A reader of
// a later row waits; the decoder waits before it overwrites a row some reader may still read, that is
// one at or above the mark readers have released. `failed` releases every reader.
class DecodeProgress {
 public:
  DecodeProgress(std::uint32_t height, std::uint32_t slots) : height_(height), slots_(slots) {}

  void publish(std::uint32_t rows) {
    {
      std::lock_guard lock(mutex_);
      rows_.store(rows, std::memory_order_release);
    }
    rows_cv_.notify_all();
  }
  void fail() {
    failed_.store(true);
    publish(height_);
  }
  // Waits until row `row` is decoded (or decoding failed); true when it was decoded.
  bool wait_for(std::uint32_t row) {
    if (rows_.load(std::memory_order_acquire) <= row) {
      std::unique_lock lock(mutex_);
      rows_cv_.wait(lock, [&] { return rows_.load(std::memory_order_acquire) > row; });
    }
    return !failed_.load();
  }
  // No reader reads a row below `row` any more.
  void release_below(std::uint32_t row) {
    if (released_.load(std::memory_order_acquire) >= row) return;
    {
      std::lock_guard lock(mutex_);
      if (released_.load(std::memory_order_relaxed) >= row) return;
      released_.store(row, std::memory_order_release);
    }
    space_cv_.notify_all();
  }
  // For the decoder: waits until row `row` may be written into its slot. `done` rows are decoded and
  // published first, so that no reader waits for them meanwhile.
  void wait_for_slot(std::uint32_t row, std::uint32_t done) {
    if (row < slots_ || row - slots_ < released_.load(std::memory_order_acquire)) return;
    publish(done);
    std::unique_lock lock(mutex_);
    space_cv_.wait(lock, [&] { return row - slots_ < released_.load(std::memory_order_acquire); });
  }

 private:
  const std::uint32_t height_, slots_;
  std::mutex mutex_;
  std::condition_variable rows_cv_, space_cv_;
  std::atomic<std::uint32_t> rows_{0};
  std::atomic<std::uint32_t> released_{0};
  std::atomic<bool> failed_{false};
};

// Readers are woken after this many rows: often enough to keep the encoder's pieces busy, seldom
// enough that waking them costs nothing worth counting.
constexpr std::uint32_t kPublishEveryRows = 16;
// The ring a large picture's rows pass through: room for the pieces the encoder's threads work on at
// once, and at least the rows a piece reads before its own (its dictionary) and some to spare.
constexpr std::size_t kRingBytes = 8'388'608;
constexpr std::size_t kMinRingRows = 64;

// libpng set up to give 8-bit RGBA whatever the file's colour type and depth: the conversions
// decode_image_limited and to_rgba8 make (16-bit samples rounded to 8 bits, transparency as alpha).
void ask_for_rgba8(png_structp png, png_infop info) {
  const int color = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // only where the picture has no alpha
}

// The file's rows into `pixels`, row y at slot y % `slots` (width × 4 bytes each; an interlaced file needs
// a slot for every row), publishing them as they are done. The file must state the size and interlacing
// the caller read from its header.
bool decode_rows(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height, bool interlaced,
                 std::uint8_t* pixels, std::uint32_t slots, DecodeProgress* progress) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, jump_on_png_error, ignore_png_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngSource source{bytes};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, read_png_bytes);
  png_set_user_limits(png, kMaxDecodeDimension, kMaxDecodeDimension);
  // The data's zlib checksum is a fifth of the decoding time; the chunks' CRCs cover the same bytes and
  // are still checked, so a damaged file is still refused.
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_read_info(png, info);
  ask_for_rgba8(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t stride = std::size_t{width} * 4;
  if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height ||
      png_get_rowbytes(png, info) != stride || (passes > 1) != interlaced || (interlaced && slots < height))
    png_longjmp(png, 1);
  // An interlaced file has each row whole only after its last pass.
  for (int pass = 0; pass < passes; ++pass) {
    const bool last = pass + 1 == passes;
    for (std::uint32_t y = 0; y < height; ++y) {
      if (progress && last) progress->wait_for_slot(y, y);
      png_read_row(png, pixels + (y % slots) * stride, nullptr);
      if (progress && last && (y % kPublishEveryRows == kPublishEveryRows - 1 || y + 1 == height))
        progress->publish(y + 1);
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::optional<ImageSize> decode_png_rgba8(std::span<const std::uint8_t> png, std::vector<std::uint8_t>& pixels,
                                          const std::function<void(const RgbaRows&)>& use) {
  auto size = image_size_of(png);
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (!size || png.size() < 33 || std::memcmp(png.data(), kSignature, 8) != 0) return std::nullopt;
  const std::uint32_t width = size->width, height = size->height;
  if (width == 0 || height == 0 || width > kMaxDecodeDimension || height > kMaxDecodeDimension ||
      std::uint64_t{width} * height * 4 > kMaxDecodeAllocation)
    return std::nullopt;
  const bool interlaced = png[28] != 0;  // IHDR's last byte; libpng checks it against the header it reads
  const std::size_t stride = std::size_t{width} * 4;
  if (!use) {
    pixels.resize(stride * height);
    if (!decode_rows(png, width, height, interlaced, pixels.data(), height, nullptr)) return std::nullopt;
    return size;
  }
  // Rows pass through a ring that the readers free as they go: a large picture never needs memory of its
  // size, which the system would first have to clear. An interlaced file is whole only after its last pass.
  const auto slots = interlaced ? height
                                : static_cast<std::uint32_t>(std::clamp<std::size_t>(kRingBytes / stride, kMinRingRows, height));
  // Reserved whole, so that a picture a little wider than the last takes the same memory again.
  if (pixels.capacity() < kRingBytes) pixels.reserve(kRingBytes);
  pixels.resize(stride * slots);
  DecodeProgress progress(height, slots);
  bool decoded = false;
  std::thread decoder;
  struct Joiner {
    std::thread& thread;
    ~Joiner() {
      if (thread.joinable()) thread.join();
    }
  } joiner{decoder};
  try {
    decoder = std::thread([&] {
      decoded = decode_rows(png, width, height, interlaced, pixels.data(), slots, &progress);
      if (!decoded) progress.fail();
    });
  } catch (const std::system_error&) {
    // No thread to spare: decoded whole first, then read.
    pixels.resize(stride * height);
    if (!decode_rows(png, width, height, interlaced, pixels.data(), height, nullptr)) return std::nullopt;
    use(rgba_rows(pixels, width, height));
    return size;
  }
  {
    // However `use` ends, the decoder is let go to the end of the file.
    struct ReleaseAll {
      DecodeProgress& progress;
      std::uint32_t height;
      ~ReleaseAll() { progress.release_below(height); }
    } release_all{progress, height};
    const std::uint8_t* data = pixels.data();
    RgbaRows rows{width, height, [&progress, data, stride, slots](std::uint32_t row, std::uint8_t* out) {
                    if (progress.wait_for(row))
                      std::memcpy(out, data + (row % slots) * stride, stride);
                    else
                      std::memset(out, 0, stride);
                  }};
    rows.release_below = [&progress](std::uint32_t row) { progress.release_below(row); };
    use(rows);
  }
  decoder.join();
  if (!decoded) return std::nullopt;
  return size;
}

}  // namespace vexlo
