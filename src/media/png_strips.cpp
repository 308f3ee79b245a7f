// The capture's PNG encoder: rows filtered and compressed in pieces on several threads, joined into one
// file. The pieces are handed out in turn, so a thread that is held up leaves its share to the others.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "media/image.hpp"

namespace vexlo {

namespace {

// Pieces of at least this many bytes of pixels, and up to this many per thread: enough to even out a
// thread that gets less time, few enough that the pieces' seams cost little.
constexpr std::size_t kPieceMinBytes = 262'144;
constexpr std::uint64_t kPiecesPerThread = 4;
// Filtered rows reach the compressor in batches of about this many bytes.
constexpr std::size_t kBatchBytes = 262'144;
// Deflate's window: a piece starts with this much of the filtered rows before it as its dictionary, so
// it compresses as well as if it went on from them.
constexpr std::size_t kWindowBytes = 32'768;
// The helper threads and the compressors they use are given back after this long without a picture.
constexpr auto kIdleRelease = std::chrono::seconds(10);

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_png_chunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> body) {
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  const std::size_t at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + at, static_cast<uInt>(body.size() + 4))));
}

// A compressor and the row buffers of one thread's pieces, kept from one picture to the next: a fresh
// one costs more to set up than a small piece takes to compress.
class StripCoder {
 public:
  StripCoder() = default;
  StripCoder(const StripCoder&) = delete;
  StripCoder& operator=(const StripCoder&) = delete;
  ~StripCoder() {
    if (level_) deflateEnd(&z_);
  }

  // Ready for a new piece at `level`, continuing from `dictionary` (the data just before it).
  bool start(int level, std::span<const std::uint8_t> dictionary) {
    if (level_ && level_ != level) {
      deflateEnd(&z_);
      level_ = 0;
    }
    if (!level_) {
      z_ = z_stream{};
      if (deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
      level_ = level;
    } else if (deflateReset(&z_) != Z_OK) {
      return false;
    }
    return dictionary.empty() ||
           deflateSetDictionary(&z_, dictionary.data(), static_cast<uInt>(dictionary.size())) == Z_OK;
  }

  z_stream& stream() { return z_; }

  std::vector<std::uint8_t> above, current, filtered, trial;

 private:
  z_stream z_{};
  int level_ = 0;  // 0: no compressor set up
};

// One piece of rows as raw deflate data: ends on a byte boundary (a sync flush) so the pieces can be
// joined, and the last one ends the stream. Its checksums are made on its own thread and combined later.
struct PngPiece {
  std::vector<std::uint8_t> deflated;
  uLong adler = 0;  // of the filtered rows
  uLong crc = 0;    // of `deflated`
  std::size_t filtered_bytes = 0;
  bool ok = false;
};

bool deflate_into(z_stream& z, std::vector<std::uint8_t>& out, std::size_t& produced, const std::uint8_t* data,
                  std::size_t size, int flush) {
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  for (;;) {
    if (produced == out.size()) out.resize(std::max<std::size_t>(out.size() * 2, 4096));
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(out.size() - produced);
    const int result = deflate(&z, flush);
    produced = out.size() - z.avail_out;
    if (result == Z_STREAM_END) return flush == Z_FINISH;
    if (result != Z_OK && !(result == Z_BUF_ERROR && z.avail_out == 0)) return false;
    if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) return true;
  }
}

// Each of the five filters of a row (none, left, above, average, Paeth), bytes taken as signed: the
// codec's default picks the one whose sum of magnitudes is least.
void filter_row_adaptively(const std::uint8_t* row, const std::uint8_t* above, std::size_t stride,
                           std::vector<std::uint8_t>& trial, std::uint8_t* out) {
  constexpr std::size_t kBpp = 4;
  trial.resize(stride);
  std::uint64_t best_sum = ~std::uint64_t{0};
  for (std::uint8_t type = 0; type < 5; ++type) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < stride; ++i) {
      const int a = i >= kBpp ? row[i - kBpp] : 0, b = above[i], c = i >= kBpp ? above[i - kBpp] : 0;
      int predicted = 0;
      switch (type) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: break;
      }
      const auto v = static_cast<std::uint8_t>(row[i] - predicted);
      trial[i] = v;
      sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(v)));
    }
    if (sum < best_sum) {
      best_sum = sum;
      out[0] = type;
      std::memcpy(out + 1, trial.data(), stride);
    }
  }
}

// Row `current` filtered against `above` into `out` (its filter byte, then the row).
void filter_row(StripEffort effort, const std::uint8_t* current, const std::uint8_t* above, std::size_t stride,
                std::vector<std::uint8_t>& trial, std::uint8_t* out) {
  if (effort == StripEffort::Thorough) return filter_row_adaptively(current, above, stride, trial, out);
  out[0] = 2;  // "Up": the difference to the row above
  for (std::size_t i = 0; i < stride; ++i) out[1 + i] = static_cast<std::uint8_t>(current[i] - above[i]);
}

// The rows just before a piece that it filters for its dictionary.
std::size_t window_rows_before(std::uint32_t first_row, std::size_t stride) {
  return std::min<std::size_t>(first_row, (kWindowBytes + stride) / (stride + 1));
}

// The lowest row a piece reads: the one above its dictionary's first.
std::uint32_t first_row_read(std::uint32_t first_row, std::size_t stride) {
  const auto from = first_row - static_cast<std::uint32_t>(window_rows_before(first_row, stride));
  return from > 0 ? from - 1 : 0;
}

// `reached(y)` is told after each row read that the piece reads no row below y any more.
void deflate_png_piece(const RgbaRows& rows, StripEffort effort, std::uint32_t first_row, std::uint32_t end_row,
                       bool last, StripCoder& coder, PngPiece& piece,
                       const std::function<void(std::uint32_t)>& reached) {
  const std::size_t stride = static_cast<std::size_t>(rows.width) * 4;
  const std::size_t batch_rows =
      std::min<std::size_t>(std::max<std::size_t>(1, kBatchBytes / (stride + 1)), end_row - first_row);
  auto read = [&](std::uint32_t y, std::uint8_t* out) {
    rows.read(y, out);
    if (reached) reached(y + 1);
  };
  auto& above = coder.above;
  auto& current = coder.current;
  auto& filtered = coder.filtered;
  above.assign(stride, 0);  // the row above the picture's first: zeros, as the format has it
  current.resize(stride);
  // The rows just before the piece, filtered as their own piece filters them: its dictionary. The last
  // of them is the row above the piece's first.
  const std::size_t window_rows = window_rows_before(first_row, stride);
  filtered.resize((stride + 1) * std::max(batch_rows, window_rows));
  if (window_rows > 0) {
    const std::uint32_t from = first_row - static_cast<std::uint32_t>(window_rows);
    if (from > 0) read(from - 1, above.data());
    for (std::uint32_t y = from; y < first_row; ++y) {
      read(y, current.data());
      filter_row(effort, current.data(), above.data(), stride, coder.trial, filtered.data() + (y - from) * (stride + 1));
      above.swap(current);
    }
  }
  const std::size_t window_bytes = std::min(kWindowBytes, window_rows * (stride + 1));
  const std::span<const std::uint8_t> dictionary(filtered.data() + window_rows * (stride + 1) - window_bytes,
                                                 window_bytes);
  if (!coder.start(effort == StripEffort::Quick ? 3 : Z_DEFAULT_COMPRESSION, dictionary)) return;
  z_stream& z = coder.stream();
  piece.deflated.resize(std::max<std::size_t>(4096, (end_row - first_row) * (stride + 1) / 16));
  std::size_t produced = 0;
  piece.adler = adler32(0, nullptr, 0);
  bool ok = true;
  for (std::uint32_t y = first_row; ok && y < end_row;) {
    std::size_t used = 0;
    for (; y < end_row && used + stride + 1 <= filtered.size(); ++y, used += stride + 1) {
      read(y, current.data());
      filter_row(effort, current.data(), above.data(), stride, coder.trial, filtered.data() + used);
      above.swap(current);
    }
    piece.adler = adler32(piece.adler, filtered.data(), static_cast<uInt>(used));
    piece.filtered_bytes += used;
    const int flush = y < end_row ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    ok = deflate_into(z, piece.deflated, produced, filtered.data(), used, flush);
  }
  piece.deflated.resize(produced);
  piece.crc = crc32(crc32(0, nullptr, 0), piece.deflated.data(), static_cast<uInt>(produced));
  piece.ok = ok;
}

// The threads that work on one picture, the caller's included.
std::uint32_t pool_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// Helper threads that stay for the next picture, and the compressors they use. One picture is
// compressed at a time; its caller works on it too.
class StripPool {
 public:
  static StripPool& instance() {
    // Never destroyed: idle helpers may still be waiting at exit.
    static StripPool* pool = new StripPool;
    return *pool;
  }

  // task(i, coder) for every i below `count`, on the calling thread and up to `helpers` others.
  void run(std::uint32_t count, std::uint32_t helpers, const std::function<void(std::uint32_t, StripCoder&)>& task) {
    std::lock_guard one_at_a_time(one_job_);
    Job job{&task, count};
    std::unique_ptr<StripCoder> coder;
    {
      std::lock_guard lock(mutex_);
      job_ = &job;
      ++serial_;
      coder = take_coder_locked();
      for (; helpers_ < helpers; ++helpers_) {
        try {
          std::thread([this] { help(); }).detach();
        } catch (const std::system_error&) {
          break;  // no thread to spare: the others do its share
        }
      }
    }
    if (helpers > 0) work_cv_.notify_all();
    work_on(job, *coder);
    std::unique_lock lock(mutex_);
    job_ = nullptr;  // every piece is taken: no helper joins now
    done_cv_.wait(lock, [&] { return job.inside == 0; });
    if (helpers_ > 0) spare_.push_back(std::move(coder));  // else nobody would give it back when idle
  }

 private:
  struct Job {
    const std::function<void(std::uint32_t, StripCoder&)>* task;
    std::uint32_t count;
    std::atomic<std::uint32_t> next{0};
    int inside = 0;  // helpers working on it (under mutex_)
  };

  static void work_on(Job& job, StripCoder& coder) {
    for (std::uint32_t i; (i = job.next.fetch_add(1)) < job.count;) (*job.task)(i, coder);
  }

  std::unique_ptr<StripCoder> take_coder_locked() {
    if (spare_.empty()) return std::make_unique<StripCoder>();
    auto coder = std::move(spare_.back());
    spare_.pop_back();
    return coder;
  }

  void help() {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = 0;
    for (;;) {
      if (!work_cv_.wait_for(lock, kIdleRelease, [&] { return job_ && serial_ != seen; })) {
        // The last helper to leave gives back the compressors.
        if (--helpers_ == 0) spare_.clear();
        return;
      }
      seen = serial_;
      Job& job = *job_;
      ++job.inside;
      auto coder = take_coder_locked();
      lock.unlock();
      work_on(job, *coder);
      lock.lock();
      spare_.push_back(std::move(coder));
      if (--job.inside == 0) done_cv_.notify_all();
    }
  }

  std::mutex one_job_;
  std::mutex mutex_;
  std::condition_variable work_cv_, done_cv_;
  Job* job_ = nullptr;
  std::uint64_t serial_ = 0;
  std::uint32_t helpers_ = 0;
  std::vector<std::unique_ptr<StripCoder>> spare_;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_rgba_png_in_strips(const RgbaRows& rows,
                                                                                StripEffort effort) {
  const std::uint32_t width = rows.width, height = rows.height;
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu ||
      static_cast<std::uint64_t>(width) * height * 4 > kMaxDecodeAllocation || !rows.read)
    return std::unexpected("图片尺寸或像素数据无效");
  const std::uint64_t threads = pool_threads();
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) * height * 4;
  const auto count = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(bytes / kPieceMinBytes, 1, std::min<std::uint64_t>(threads * kPiecesPerThread, height)));
  std::vector<PngPiece> parts(count);
  auto first_row_of = [&](std::uint32_t i) { return static_cast<std::uint32_t>(std::uint64_t{height} * i / count); };
  // Rows freed as they are read: each piece tells the lowest row it may still read, and the rows below
  // the lowest of them all are released.
  const std::size_t stride = std::size_t{width} * 4;
  std::unique_ptr<std::atomic<std::uint32_t>[]> lowest;
  if (rows.release_below) {
    lowest = std::make_unique<std::atomic<std::uint32_t>[]>(count);
    for (std::uint32_t i = 0; i < count; ++i) lowest[i].store(first_row_read(first_row_of(i), stride));
  }
  auto reached = [&](std::uint32_t i, std::uint32_t row) {
    lowest[i].store(row);
    std::uint32_t all = height;
    for (std::uint32_t j = 0; j < count; ++j) all = std::min(all, lowest[j].load());
    rows.release_below(all);
  };
  StripPool::instance().run(count, static_cast<std::uint32_t>(std::min<std::uint64_t>(threads, count) - 1),
                            [&](std::uint32_t i, StripCoder& coder) {
                              std::function<void(std::uint32_t)> piece_reached;
                              if (lowest) piece_reached = [&, i](std::uint32_t row) { reached(i, row); };
                              try {
                                deflate_png_piece(rows, effort, first_row_of(i), first_row_of(i + 1), i + 1 == count,
                                                  coder, parts[i], piece_reached);
                              } catch (const std::bad_alloc&) {
                                // the piece stays not ok: the picture is not encoded
                              }
                              if (lowest) reached(i, height);  // done, or given up
                            });

  // The file is written once, in place: header, one data chunk of the joined pieces, end.
  // zlib header: deflate, 32 KiB window, and the level's class (fast or default), which readers ignore.
  const std::uint8_t zlib_header[] = {0x78, static_cast<std::uint8_t>(effort == StripEffort::Quick ? 0x5E : 0x9C)};
  std::size_t deflated = 0;
  uLong adler = parts[0].adler;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!parts[i].ok) return std::unexpected("PNG 编码失败");
    deflated += parts[i].deflated.size();
    if (i > 0) adler = adler32_combine(adler, parts[i].adler, static_cast<z_off_t>(parts[i].filtered_bytes));
  }
  const std::size_t idat_length = sizeof zlib_header + deflated + 4;
  if (idat_length > 0x7FFFFFFFu) return std::unexpected("PNG 编码失败");
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png.reserve(8 + 25 + 12 + idat_length + 12);
  std::vector<std::uint8_t> header;
  put_be32(header, width);
  put_be32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
  put_png_chunk(png, "IHDR", header);
  put_be32(png, static_cast<std::uint32_t>(idat_length));
  const std::size_t idat_at = png.size();
  png.insert(png.end(), {'I', 'D', 'A', 'T'});
  png.insert(png.end(), std::begin(zlib_header), std::end(zlib_header));
  uLong crc = crc32(0, png.data() + idat_at, static_cast<uInt>(png.size() - idat_at));
  for (const PngPiece& part : parts) {
    png.insert(png.end(), part.deflated.begin(), part.deflated.end());
    crc = crc32_combine(crc, part.crc, static_cast<z_off_t>(part.deflated.size()));
  }
  const std::size_t adler_at = png.size();
  put_be32(png, static_cast<std::uint32_t>(adler));
  crc = crc32(crc, png.data() + adler_at, 4);
  put_be32(png, static_cast<std::uint32_t>(crc));
  put_png_chunk(png, "IEND", {});
  return png;
}

void run_in_pieces(std::uint32_t count, const std::function<void(std::uint32_t)>& task) {
  if (count == 0) return;
  StripPool::instance().run(count, std::min(pool_threads(), count) - 1, [&](std::uint32_t i, StripCoder&) { task(i); });
}

std::expected<std::vector<std::uint8_t>, std::string> encode_rgba_png_quickly(std::span<const std::uint8_t> rgba,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height) {
  if (static_cast<std::uint64_t>(width) * height * 4 > rgba.size()) return std::unexpected("图片尺寸或像素数据无效");
  return encode_rgba_png_in_strips(rgba_rows(rgba, width, height), StripEffort::Quick);
}

}  // namespace vexlo
