/*
 * Checks pasted images, stores them as database rows and reads them back by name. A save takes the
 * single slot, decodes the Base64 text, tells the format from the bytes, and checks file and pixel
 * size before it locks the database to choose a free name and insert the row. The answer is a URL
 * ending in that name. The name helpers define which characters and extensions a stored image may
 * have, and the loader returns MIME type and bytes together.
 */
#include "notes/note_images.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "core/clock.hpp"
#include "clipboard/reader.hpp"
#include "core/state.hpp"
#include "media/image.hpp"
#include "notes/notes_json.hpp"
#include "storage/rows.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

using notes_detail::business;

// Explicit ranges keep the test independent of the locale. Slashes, colons, percent signs and
// spaces are left out, so a name is one plain URL segment.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The length test comes first, so short data gives false instead of a read past the end.
bool starts_with_bytes(const std::vector<std::uint8_t>& data, std::size_t at, std::string_view sig) {
  return data.size() >= at + sig.size() && std::memcmp(data.data() + at, sig.data(), sig.size()) == 0;
}

// The extension of the accepted format the bytes begin with; none for anything else.
std::optional<std::string_view> sniff_note_image(const std::vector<std::uint8_t>& data) {
  // The signatures contain no zero byte, which matters because a string_view made from a literal
  // ends at the first one.
  if (starts_with_bytes(data, 0, "\x89PNG\r\n\x1a\n")) return "png";
  if (starts_with_bytes(data, 0, "\xff\xd8\xff")) return "jpg";
  if (starts_with_bytes(data, 0, "GIF87a") || starts_with_bytes(data, 0, "GIF89a")) return "gif";
  // Bytes 4 to 7 of a RIFF file hold its size, so they are skipped and the form type is compared
  // at offset 8.
  if (starts_with_bytes(data, 0, "RIFF") && starts_with_bytes(data, 8, "WEBP")) return "webp";
  if (starts_with_bytes(data, 0, "BM")) return "bmp";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> note_media_extension(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return std::nullopt;
  for (char c : name)
    if (!is_name_char(c)) return std::nullopt;
  // The last dot counts, so "a.b.PNG" gives "png", while "png" and "a." give none.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext = ascii_lower(name.substr(dot + 1));
  static constexpr std::array<std::string_view, 6> kKnown = {"png", "jpg", "jpeg", "gif", "bmp", "webp"};
  for (auto known : kKnown)
    if (ext == known) return ext;
  return std::nullopt;
}

std::string_view scan_note_media_name(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_name_char(text[n])) ++n;
  // The view points into the caller's text and is valid as long as that text is.
  return text.substr(0, n);
}

DbResult<bool> note_image_exists(Database& db, std::string_view name) {
  auto stmt = db.prepare_cached("SELECT EXISTS(SELECT 1 FROM note_images WHERE name = ?1)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(name); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  // SELECT EXISTS yields one row whether or not the image is there, so having no row is an error
  // and not a "no".
  if (!*row) return std::unexpected(format_db_error("Query returned no rows"));
  auto value = row_get_i64(*stmt, 0);
  stmt->reset();
  if (!value) return std::unexpected(value.error());
  return *value != 0;
}

DbResult<void> insert_note_image(Database& db, std::string_view name, std::string_view mime,
                                 std::vector<std::uint8_t> bytes) {
  auto stmt = db.prepare_cached("INSERT INTO note_images(name, mime, bytes, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind(1, name); !bound) return std::unexpected(bound.error());
  if (auto bound = stmt->bind(2, mime); !bound) return std::unexpected(bound.error());
  // The blob is bound from the by-value parameter, which lives until the function returns and so
  // outlasts run().
  if (auto bound = stmt->bind_blob(3, bytes); !bound) return std::unexpected(bound.error());
  if (auto bound = stmt->bind(4, now_unix_ms()); !bound) return std::unexpected(bound.error());
  auto done = stmt->run();
  stmt->reset();
  if (!done) return std::unexpected(done.error());
  return {};
}

DbResult<std::optional<NoteImage>> load_note_image(Database& db, std::string_view name) {
  auto stmt = db.prepare_cached("SELECT mime, bytes FROM note_images WHERE name = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  if (auto bound = stmt->bind_all(name); !bound) return std::unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) {
    stmt->reset();
    return std::optional<NoteImage>();
  }
  // Both columns are taken out before the reset and their errors checked after it, so a failed
  // read does not leave the cached statement open.
  auto mime = row_get_text(*stmt, 0);
  auto bytes = row_get_blob(*stmt, 1);
  stmt->reset();
  if (!mime) return std::unexpected(mime.error());
  if (!bytes) return std::unexpected(bytes.error());
  return std::optional<NoteImage>(NoteImage{std::move(*mime), std::move(*bytes)});
}

std::string generate_note_image_name(std::string_view extension) {
  // The random part is 32 bits, so it fits the eight padded hex digits: 42 is written 0000002a.
  // With a known extension the result passes note_media_extension.
  return fmt::format("{}-{:08x}.{}", now_unix_ms(), randombytes_random(), extension);
}

std::expected<std::string, std::string> store_note_image(
    Guarded<Database>& guarded, std::string_view data_base64,
    const std::function<std::string(std::string_view extension)>& next_name) {
  // Decoding and all checks come before the lock, so a large picture does not hold up other
  // database users.
  auto decoded = base64_decode(trim_white_space(data_base64));
  if (!decoded) return std::unexpected(business("图片数据无效，无法插入便签"));
  // The limit applies to the decoded bytes, not the longer Base64 text; exactly 33,554,432 bytes
  // still pass.
  if (decoded->size() > kMaxNoteImageBytes) return std::unexpected(business("图片超过 32MB 上限，无法插入便签"));
  auto extension = sniff_note_image(*decoded);
  if (!extension) return std::unexpected(business("不支持的图片格式（支持 PNG / JPG / GIF / WEBP / BMP）"));
  // The MIME type follows from the detected format, so the caller has no say in it.
  auto mime = image_mime_for_extension(*extension);
  if (!mime) return std::unexpected(business("不支持的图片格式"));
  // The page decodes what is stored: a small file may unpack into gigabytes of pixels. A picture whose
  // header states more pixels than a clipboard capture takes is refused (one whose header cannot be
  // read cannot be drawn either).
  if (auto size = image_size_of(*decoded);
      size && static_cast<std::uint64_t>(size->width) * size->height > kMaxClipboardImagePixels)
    return std::unexpected(business(fmt::format("图片尺寸 {}×{} 超过上限（最多 {} 像素），无法插入便签", size->width,
                                                size->height, kMaxClipboardImagePixels)));

  // Held from the name check through the insert, so a name found free cannot be taken in between
  // by another user of the guard.
  auto db = guarded.lock();
  std::optional<std::string> chosen;
  // A taken name costs one of three tries, whereas a database error ends the save at once.
  for (int attempt = 0; attempt < 3 && !chosen; ++attempt) {
    std::string name = next_name(*extension);
    auto taken = note_image_exists(*db, name);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) chosen = std::move(name);
  }
  if (!chosen) return std::unexpected(business("便签图片保存冲突，请重试"));
  // Moving hands the buffer over without a second copy of up to 32 MB; decoded must not be used
  // afterwards.
  if (auto inserted = insert_note_image(*db, *chosen, *mime, std::move(*decoded)); !inserted)
    return std::unexpected(inserted.error());
  return std::string(kNoteMediaUrlPrefix) + *chosen;
}

std::unique_lock<std::mutex> try_take_note_image_slot() {
  // The static mutex is shared by all callers in the process. try_to_lock returns at once, and the
  // returned lock frees the slot when destroyed, which must happen on the thread that took it.
  static std::mutex slot;
  return std::unique_lock<std::mutex>(slot, std::try_to_lock);
}

namespace note_commands {

CommandResult save_note_image(const CommandContext& context, const CommandArgs& args) {
  // Kept in a local so the slot stays taken until the command returns, on failure as well as
  // success.
  auto slot = try_take_note_image_slot();
  if (!slot) return std::unexpected(business(kNoteImageBusyText));
  const auto& input = args.record<NoteImageInput>("input");
  auto state = context.app.state<AppState>();
  auto url = store_note_image(state->db, input.data_base64);
  if (!url) return std::unexpected(std::move(url.error()));
  return OrderedJson(std::move(*url));
}

}  // namespace note_commands
}  // namespace vexlo
