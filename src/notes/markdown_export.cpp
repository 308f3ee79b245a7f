/*
 * Saves a note as a Markdown file that carries its own pictures, with links to stored images
 * turned into base64 data URLs on the way out. The export command reads the note under the
 * database lock, releases it, asks for a target path and then streams the text. The link walk
 * hands its pieces to a callback, which writes them to the file or, for the one-text form, appends
 * them to a string. It takes the database lock itself to load an image, so callers must not hold
 * that lock.
 */
#include "notes/markdown_export.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include "core/state.hpp"
#include "notes/note_images.hpp"
#include "notes/notes_json.hpp"
#include "storage/rows.hpp"
#include "util/base64.hpp"
#include "util/path_text.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {

using namespace notes_detail;

bool is_file_name_unsafe(char c) {
  // Without the cast, where char is signed, the bytes of multi-byte UTF-8 characters would be
  // negative and count as control characters.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f || std::strchr("\"*/:<>?\\|", c) != nullptr;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

// Works on bytes but replaces only whole characters: "a/b: c. " becomes "a_b_ c. ", loses its
// trailing space and dot, and ends as "a_b_ c.md".
std::string markdown_export_file_name(std::string_view title) {
  std::string stem;
  stem.reserve(title.size());
  for (std::size_t i = 0; i < title.size(); ++i) {
    const auto byte = static_cast<unsigned char>(title[i]);
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < title.size() && static_cast<unsigned char>(title[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(title[i + 1]) <= 0x9F) {
      stem += '_';
      // Skips the second byte, so the two-byte character becomes one underscore.
      ++i;
    } else if (is_file_name_unsafe(title[i])) {
      stem += '_';
    } else {
      stem += title[i];
    }
  }
  while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) stem.pop_back();
  // Trimming follows the cut, since the 80th character may itself be a space.
  stem = trim_white_space(first_code_points(stem, 80));
  if (stem.empty()) stem = "便签";
  // Compared in upper case, so "nul" becomes "_nul.md". COM and LPT are matched as prefixes:
  // "com1" gets the underscore, and so does an ordinary title such as "Compass".
  const std::string upper = ascii_upper(stem);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
      (upper.size() >= 3 && (upper.starts_with("COM") || upper.starts_with("LPT"))))
    stem.insert(0, "_");
  return fmt::format("{}.md", stem);
}

bool write_inlined_markdown(Guarded<Database>& db, std::string_view markdown,
                            const std::function<bool(std::string_view piece)>& write) {
  // Name → the image's data URL, or none when its link stays as it is.
  std::map<std::string, std::optional<std::string>, std::less<>> data_urls;
  // Returns a reference into the map, which stays valid as later names are added because map nodes
  // do not move.
  auto data_url_of = [&](std::string_view name) -> const std::optional<std::string>& {
    if (auto known = data_urls.find(name); known != data_urls.end()) return known->second;
    std::optional<std::string> url;
    if (note_media_extension(name)) {
      // The lock lasts for this statement only, so the encoding below runs without it.
      auto loaded = load_note_image(*db.lock(), name);
      if (loaded && *loaded) {
        NoteImage image = std::move(**loaded);
        url = fmt::format("data:{};base64,{}", image.mime, base64_encode(image.bytes));
      }
    }
    // Failures are stored too, so a broken link that recurs is looked up once.
    return data_urls.emplace(std::string(name), std::move(url)).first->second;
  };
  std::size_t pos = 0;
  while (true) {
    const std::size_t found = markdown.find(kNoteMediaUrlPrefix, pos);
    if (found == std::string_view::npos) return write(markdown.substr(pos));
    const std::size_t name_start = found + kNoteMediaUrlPrefix.size();
    const std::string_view name = scan_note_media_name(markdown.substr(name_start));
    const std::size_t name_end = name_start + name.size();
    const std::optional<std::string>* url = name.empty() ? nullptr : &data_url_of(name);
    if (url && *url) {
      if (!write(markdown.substr(pos, found - pos)) || !write(**url)) return false;
    } else if (!write(markdown.substr(pos, name_end - pos))) {
      // The link goes out unchanged. With an empty name, name_end equals name_start, so the search
      // still moves past the prefix and the loop advances.
      return false;
    }
    pos = name_end;
  }
}

std::string inline_note_media_links(Guarded<Database>& db, std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  write_inlined_markdown(db, markdown, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

namespace note_commands {

CommandResult export_note_as_markdown(const CommandContext& context, const CommandArgs& args) {
  const std::int64_t id = args.i64("id");
  if (id <= 0) return fail(std::string(kInvalidId));
  auto state = context.app.state<AppState>();
  std::optional<NoteRecord> note;
  {
    auto db = state->db.lock();
    auto stmt = db->prepare_cached("SELECT * FROM notes WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind_all(id); !bound) return fail(bound.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      auto mapped = map_note_row(*stmt);
      // The row is mapped before the reset, which discards its column values. The reset ends the
      // cached statement's read before the dialog opens.
      stmt->reset();
      if (!mapped) return fail(mapped.error());
      note = std::move(*mapped);
    } else {
      stmt->reset();
    }
  }
  if (!note) return fail(business("便签不存在或已被删除"));

  fw::SaveDialogOptions options;
  options.title = "导出便签为 Markdown";
  options.default_name = markdown_export_file_name(note->title);
  options.filters = {{"Markdown 文件", {"md"}}};
  options.owner = context.window_handle();
  auto answer = context.app.dialogs().save_file(options);
  if (!answer) return fail(answer.error());
  // A cancelled dialog gives null, not an error.
  if (!*answer) return OrderedJson(nullptr);
  const std::string& chosen = **answer;

  std::ofstream file(path_from_utf8(chosen), std::ios::binary | std::ios::trunc);
  if (!file) return fail(fmt::format("写入文件失败: {}", std::strerror(errno)));
  // Written as the pieces come: the file may be many times the note's size.
  write_inlined_markdown(state->db, note->content, [&](std::string_view piece) {
    // A failed write stops the walk, and the stream keeps its failed state for the check after
    // close, so the walk's own result is not needed.
    return static_cast<bool>(file.write(piece.data(), static_cast<std::streamsize>(piece.size())));
  });
  file.close();
  if (!file) return fail(fmt::format("写入文件失败: {}", std::strerror(errno)));
  return OrderedJson(chosen);
}

}  // namespace note_commands
}  // namespace vexlo
