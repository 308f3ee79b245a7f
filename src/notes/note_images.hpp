#pragma once
// The note image store: images pasted into notes live as rows of note_images and are reached from
// note Markdown by NOTE_MEDIA_URL_PREFIX followed by the image's name.
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command.hpp"
#include "storage/database.hpp"
#include "util/guarded.hpp"

namespace vexlo {

inline constexpr std::string_view kNoteMediaUrlPrefix = "http://note-media.localhost/";
inline constexpr std::size_t kMaxNoteImageBytes = 33'554'432;

// The lower-case extension of a valid note image name (at most 128 bytes, only A-Z a-z 0-9 . _ -,
// no leading ".", extension png/jpg/jpeg/gif/bmp/webp in any case); none for any other name.
// The note-media scheme responder checks request names with this before loading.
std::optional<std::string> note_media_extension(std::string_view name);

// The longest run of A-Z a-z 0-9 . _ - at the start of `text` (may be empty).
std::string_view scan_note_media_name(std::string_view text);

struct NoteImage {
  std::string mime;
  std::vector<std::uint8_t> bytes;
};

// Row operations on a connection the caller has locked; errors are the "数据库错误: …" text.
DbResult<bool> note_image_exists(Database& db, std::string_view name);
DbResult<void> insert_note_image(Database& db, std::string_view name, std::string_view mime,
                                 std::vector<std::uint8_t> bytes);
// None when no row has the name. The note-media scheme responder serves images through this:
//   auto image = load_note_image(*state->db.lock(), name);  // after note_media_extension(name)
DbResult<std::optional<NoteImage>> load_note_image(Database& db, std::string_view name);

// A fresh image name for the extension: "<unix ms>-<8 hex digits>.<ext>".
std::string generate_note_image_name(std::string_view extension);

// Validates and stores one Base64 image; the image's URL. `next_name` makes the names (tests fix it).
std::expected<std::string, std::string> store_note_image(
    Guarded<Database>& db, std::string_view data_base64,
    const std::function<std::string(std::string_view extension)>& next_name = generate_note_image_name);

// Images are stored one at a time: each holds tens of megabytes while it is decoded and written, so a
// call that finds another one under way is refused at once rather than queued with its data.
inline constexpr std::string_view kNoteImageBusyText = "正在保存另一张便签图片，请稍后重试";
// The slot a save holds; empty (not owned) when another save holds it.
std::unique_lock<std::mutex> try_take_note_image_slot();

namespace note_commands {
// Refused with the business error kNoteImageBusyText while another image is being stored.
CommandResult save_note_image(const CommandContext& context, const CommandArgs& args);
}  // namespace note_commands

}  // namespace vexlo
