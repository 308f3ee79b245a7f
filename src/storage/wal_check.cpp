#include "storage/wal_check.hpp"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "util/path_text.hpp"

namespace vexlo {

namespace {

// SQLite's WAL file format (walformat.html): a 32-byte header, then frames of a 24-byte header and a
// page. All numbers in the file are big-endian; those in the index are in the machine's order.
constexpr std::uint32_t kMagicLittleEndianSums = 0x377f0682;
constexpr std::uint32_t kMagicBigEndianSums = 0x377f0683;
constexpr std::uint32_t kFormatVersion = 3007000;
constexpr std::int64_t kLogHeaderBytes = 32;
constexpr std::int64_t kFrameHeaderBytes = 24;
// The index's first region holds its two copies of the header (48 bytes each), then the checkpoint
// information, whose first word is the number of frames copied back.
constexpr int kIndexRegionBytes = 32768;
constexpr std::size_t kIndexHeaderBytes = 48;
constexpr std::size_t kBackfillOffset = 2 * kIndexHeaderBytes;
// Frames read at once while checking them.
constexpr std::uint32_t kFramesPerRead = 64;

std::atomic<bool> g_damage_reported{false};

std::uint32_t big_endian_u32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}
std::uint32_t little_endian_u32(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[0]};
}

// SQLite's running checksum over 8-byte steps, the words read in the order the log's magic names.
struct Checksum {
  bool big_endian = false;
  std::uint32_t s1 = 0, s2 = 0;
  void add(const unsigned char* data, std::size_t bytes) {
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
      const std::uint32_t x0 = big_endian ? big_endian_u32(data + i) : little_endian_u32(data + i);
      const std::uint32_t x1 = big_endian ? big_endian_u32(data + i + 4) : little_endian_u32(data + i + 4);
      s1 += x0 + s2;
      s2 += x1 + s1;
    }
  }
  bool matches(const unsigned char* stored) const { return big_endian_u32(stored) == s1 && big_endian_u32(stored + 4) == s2; }
};

sqlite3_file* file_of(sqlite3* db, const char* schema, int op) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, schema, op, &file) != SQLITE_OK || !file || !file->pMethods) return nullptr;
  return file;
}

// What the index says of the log: one consistent copy of its header.
struct IndexView {
  std::uint32_t change = 0;
  std::uint32_t page_size = 0;
  std::uint32_t frames = 0;
  std::uint32_t copied = 0;
  std::array<unsigned char, 8> salts{};
  bool same_log(const IndexView& other) const { return salts == other.salts && change == other.change; }
};

std::optional<IndexView> read_index(sqlite3_file* db_file) {
  const sqlite3_io_methods* methods = db_file->pMethods;
  if (methods->iVersion < 2 || !methods->xShmMap || !methods->xShmBarrier) return std::nullopt;
  void volatile* region = nullptr;
  if (methods->xShmMap(db_file, 0, kIndexRegionBytes, 0, &region) != SQLITE_OK || !region) return std::nullopt;
  const auto* bytes = static_cast<const volatile unsigned char*>(region);
  const auto copy = [&](std::size_t offset, unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = bytes[offset + i];
  };
  // A writer writes the second copy of the header, then the first: two equal copies are one header.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    unsigned char first[kIndexHeaderBytes], second[kIndexHeaderBytes], backfill[4];
    copy(0, first, sizeof first);
    methods->xShmBarrier(db_file);
    copy(kIndexHeaderBytes, second, sizeof second);
    copy(kBackfillOffset, backfill, sizeof backfill);
    if (std::memcmp(first, second, sizeof first) != 0 || first[12] != 1) {
      std::this_thread::yield();
      continue;
    }
    IndexView view;
    std::uint16_t size_field = 0;
    std::memcpy(&view.change, first + 8, 4);
    std::memcpy(&size_field, first + 14, 2);
    view.page_size = (size_field & 0xfe00u) + ((size_field & 1u) << 16);
    std::memcpy(&view.frames, first + 16, 4);
    std::memcpy(view.salts.data(), first + 32, 8);
    std::memcpy(&view.copied, backfill, 4);
    return view;
  }
  return std::nullopt;
}

bool read_at(sqlite3_file* file, unsigned char* out, std::int64_t bytes, std::int64_t offset) {
  return file->pMethods->xRead(file, out, static_cast<int>(bytes), offset) == SQLITE_OK;
}

LogCheck damaged(std::string problem) { return {.health = LogHealth::Damaged, .problem = std::move(problem)}; }

LogCheck foreign(std::string problem) {
  LogCheck check = damaged(std::move(problem));
  check.foreign = true;
  return check;
}

// A log header SQLite's recovery takes: its magic, format and checksum; `sum` then runs on from it.
bool header_valid(const unsigned char* header, Checksum& sum) {
  const std::uint32_t magic = big_endian_u32(header);
  if ((magic != kMagicLittleEndianSums && magic != kMagicBigEndianSums) || big_endian_u32(header + 4) != kFormatVersion)
    return false;
  sum = Checksum{.big_endian = magic == kMagicBigEndianSums};
  sum.add(header, 24);
  return sum.matches(header + 24);
}

// The log against the index; frames from `first` on are checked one by one.
LogCheck check_against(sqlite3_file* log, const IndexView& index, std::uint32_t first) {
  if (index.frames == 0) return {};
  if (index.page_size < 512 || index.page_size > 65536) return damaged("索引记录的页大小无效");
  const std::int64_t frame_bytes = kFrameHeaderBytes + index.page_size;
  sqlite3_int64 size = 0;
  if (log->pMethods->xFileSize(log, &size) != SQLITE_OK) return damaged("无法读取日志文件大小");
  unsigned char header[kLogHeaderBytes];
  if (size < kLogHeaderBytes || !read_at(log, header, kLogHeaderBytes, 0))
    return foreign(fmt::format("日志只有 {} 字节，索引记录了 {} 帧", size, index.frames));
  Checksum sum;
  if (!header_valid(header, sum)) return foreign("日志头无效");
  if (big_endian_u32(header + 8) != index.page_size) return foreign("日志头的页大小与索引不符");
  if (std::memcmp(header + 16, index.salts.data(), 8) != 0) return foreign("日志头的盐值与索引不符");
  if (size < kLogHeaderBytes + frame_bytes * index.frames)
    return damaged(fmt::format("日志只有 {} 字节，索引记录了 {} 帧", size, index.frames));
  if (first > index.frames) return {};
  // The running checksum up to the frame before the first one checked.
  if (first > 1) {
    unsigned char before[kFrameHeaderBytes];
    if (!read_at(log, before, kFrameHeaderBytes, kLogHeaderBytes + frame_bytes * (first - 2)))
      return damaged(fmt::format("第 {} 帧无法读取", first - 1));
    if (std::memcmp(before + 8, index.salts.data(), 8) != 0) return damaged(fmt::format("第 {} 帧无效", first - 1));
    sum.s1 = big_endian_u32(before + 16);
    sum.s2 = big_endian_u32(before + 20);
  }
  std::vector<unsigned char> buffer(static_cast<std::size_t>(frame_bytes) * kFramesPerRead);
  for (std::uint32_t frame = first; frame <= index.frames;) {
    const std::uint32_t count = std::min(kFramesPerRead, index.frames - frame + 1);
    if (!read_at(log, buffer.data(), frame_bytes * count, kLogHeaderBytes + frame_bytes * (frame - 1)))
      return damaged(fmt::format("第 {} 帧无法读取", frame));
    for (std::uint32_t i = 0; i < count; ++i, ++frame) {
      const unsigned char* at = buffer.data() + static_cast<std::size_t>(frame_bytes) * i;
      if (big_endian_u32(at) == 0 || std::memcmp(at + 8, index.salts.data(), 8) != 0)
        return damaged(fmt::format("第 {} 帧无效", frame));
      sum.add(at, 8);
      sum.add(at + kFrameHeaderBytes, index.page_size);
      if (!sum.matches(at + 16)) return damaged(fmt::format("第 {} 帧校验和不符", frame));
    }
  }
  return {};
}

}  // namespace

std::string write_ahead_log_path(sqlite3* db, const char* schema) {
  const char* file = sqlite3_db_filename(db, schema);
  return file && *file ? sqlite3_filename_wal(file) : "";
}

LogCheck check_write_ahead_log(sqlite3* db, const char* schema, LogCheckDepth depth) {
  if (!db) return {};
  sqlite3_file* db_file = file_of(db, schema, SQLITE_FCNTL_FILE_POINTER);
  sqlite3_file* log = file_of(db, schema, SQLITE_FCNTL_JOURNAL_POINTER);
  // No log open on this connection: it has nothing to copy back. (In rollback mode the journal is
  // open only inside a write transaction, and a file in WAL mode opens its log at the first read.)
  if (!db_file || !log) return {};
  auto index = read_index(db_file);
  if (!index) return {.health = LogHealth::Unknown, .problem = "日志索引正在改写"};
  std::uint32_t first = index->frames + 1;
  if (depth == LogCheckDepth::Uncopied) first = index->copied + 1;
  if (depth == LogCheckDepth::Whole) first = 1;
  LogCheck check = check_against(log, *index, first);
  check.frames = index->frames;
  check.copied = index->copied;
  if (check.health == LogHealth::Sound) {
    std::error_code ec;
    const std::string path = write_ahead_log_path(db, schema);
    check.removed = !path.empty() && !std::filesystem::exists(path_from_utf8(path), ec) && !ec;
    return check;
  }
  // A log started over while it was read is not a damaged one: its old frames were all copied back.
  auto after = read_index(db_file);
  if (!after || !after->same_log(*index) || after->frames < index->frames) check.health = LogHealth::Unknown;
  return check;
}

namespace {
// Reading the schema's version opens the file's log; it reads nothing but the database header.
void open_log_of(Database& db, const char* schema) {
  if (auto stmt = db.prepare(fmt::format("PRAGMA \"{}\".schema_version", schema))) (void)stmt->step();
}
}  // namespace

LogCheck check_write_ahead_log(Database& db, const char* schema, LogCheckDepth depth) {
  open_log_of(db, schema);
  return check_write_ahead_log(db.handle(), schema, depth);
}

bool log_adds_to_file(Database& db, const char* schema) {
  open_log_of(db, schema);
  return log_adds_to_file(db.handle(), schema);
}

void log_damaged_log(sqlite3* db, const char* schema, const LogCheck& check) {
  write_log(LogLevel::Warn, fmt::format("[database] 预写日志已被截断或损坏，未复制回数据库文件: {}（{}）",
                                        write_ahead_log_path(db, schema), check.problem));
}

namespace {

// Per log file: the salts of the log and the frame up to which a copy-back last took every frame.
struct WholeCopyBack {
  std::array<unsigned char, 8> salts{};
  std::uint32_t frame = 0;
};
std::mutex g_whole_mutex;
std::map<std::string, WholeCopyBack> g_whole_copy_backs;

void note_whole_copy_back(sqlite3* db, const char* schema, std::uint32_t frame) {
  sqlite3_file* db_file = file_of(db, schema, SQLITE_FCNTL_FILE_POINTER);
  const auto index = db_file ? read_index(db_file) : std::nullopt;
  const std::string path = write_ahead_log_path(db, schema);
  if (!index || path.empty()) return;
  std::lock_guard lock(g_whole_mutex);
  g_whole_copy_backs[path] = {index->salts, frame};
}

std::optional<std::uint32_t> whole_copy_back_of(const std::string& path, const std::array<unsigned char, 8>& salts) {
  std::lock_guard lock(g_whole_mutex);
  auto it = g_whole_copy_backs.find(path);
  if (it == g_whole_copy_backs.end() || it->second.salts != salts) return std::nullopt;
  return it->second.frame;
}

}  // namespace

DbResult<bool> copy_log_back(Database& db, const char* schema, std::string_view mode) {
  // Its row: busy, frames the connection saw in the log, frames copied back (the pragma, unlike the C
  // call, also reads the schema first, so a connection that has read nothing yet knows the file is in
  // WAL mode).
  auto stmt = db.prepare_cached(fmt::format("PRAGMA \"{}\".wal_checkpoint({})", schema, mode));
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  const std::int64_t busy = sqlite3_column_int64(stmt->handle(), 0);
  const std::int64_t in_log = sqlite3_column_int64(stmt->handle(), 1);
  const std::int64_t copied = sqlite3_column_int64(stmt->handle(), 2);
  stmt->reset();
  const bool whole = in_log > 0 && copied == in_log;
  if (whole) note_whole_copy_back(db.handle(), schema, static_cast<std::uint32_t>(in_log));
  return busy == 0 && in_log >= 0 && copied == in_log;
}

bool log_adds_to_file(sqlite3* db, const char* schema) {
  sqlite3_file* db_file = db ? file_of(db, schema, SQLITE_FCNTL_FILE_POINTER) : nullptr;
  sqlite3_file* log = db ? file_of(db, schema, SQLITE_FCNTL_JOURNAL_POINTER) : nullptr;
  if (!db_file || !log) return true;
  const auto index = read_index(db_file);
  if (!index) return true;
  const auto whole = whole_copy_back_of(write_ahead_log_path(db, schema), index->salts);
  if (!whole) return true;
  // Recovery goes by the log's own header: its page size and salts, and checksums running on from it.
  unsigned char header[kLogHeaderBytes];
  Checksum sum;
  sqlite3_int64 size = 0;
  if (log->pMethods->xFileSize(log, &size) != SQLITE_OK) return true;
  if (size < kLogHeaderBytes || !read_at(log, header, kLogHeaderBytes, 0) || !header_valid(header, sum)) return false;
  const std::uint32_t page_size = big_endian_u32(header + 8);
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return false;
  // Another log than the one the index names (an older copy put back) is never this file's: emptied too.
  if (std::memcmp(header + 16, index->salts.data(), 8) != 0) return false;
  const std::int64_t frame_bytes = kFrameHeaderBytes + page_size;
  const std::int64_t whole_frames = (size - kLogHeaderBytes) / frame_bytes;
  std::vector<unsigned char> buffer(static_cast<std::size_t>(frame_bytes) * kFramesPerRead);
  for (std::int64_t frame = 1; frame <= whole_frames;) {
    const std::int64_t count = std::min<std::int64_t>(kFramesPerRead, whole_frames - frame + 1);
    if (!read_at(log, buffer.data(), frame_bytes * count, kLogHeaderBytes + frame_bytes * (frame - 1))) return false;
    for (std::int64_t i = 0; i < count; ++i, ++frame) {
      const unsigned char* at = buffer.data() + static_cast<std::size_t>(frame_bytes) * i;
      if (big_endian_u32(at) == 0 || std::memcmp(at + 8, header + 16, 8) != 0) return false;
      sum.add(at, 8);
      sum.add(at + kFrameHeaderBytes, page_size);
      if (!sum.matches(at + 16)) return false;
      // A commit frame (it names the file's size in pages) past the whole copy-back: recovery keeps it.
      if (big_endian_u32(at + 4) != 0 && frame > *whole) return true;
    }
  }
  return false;
}

DbResult<void> checkpoint_checked(Database& db, std::string_view mode, bool report) {
  DbResult<void> outcome;
  for (int i = 0; const char* schema = sqlite3_db_name(db.handle(), i); ++i) {
    if (i == 1) continue;  // "temp" has no log
    const LogCheck check = check_write_ahead_log(db, schema, LogCheckDepth::Uncopied);
    if (check.health == LogHealth::Damaged) {
      if (report) {
        log_damaged_log(db.handle(), schema, check);
        report_log_damage();
      }
      if (outcome) outcome = std::unexpected(format_db_error(check.problem));
      continue;
    }
    if (check.health == LogHealth::Unknown) continue;
    auto done = copy_log_back(db, schema, mode);
    if (!done && outcome) outcome = std::unexpected(done.error());
  }
  return outcome;
}

void report_log_damage() { g_damage_reported.store(true); }
bool take_log_damage_report() { return g_damage_reported.exchange(false); }

}  // namespace vexlo
