/*
 * Maps a file extension to a kind and a MIME type through one fixed table, and builds preview
 * cards from a JSON list of paths. Both lookups search through the same helper, so they know the
 * same extensions, and each supplies its own fallback when nothing is found. The card builder
 * takes name and extension from the path's last component and asks the kind lookup. The caller
 * owns the cursor, and repeated calls with it walk the list to its end.
 */
#include "media/media_kinds.hpp"

#include <filesystem>
#include <map>

#include "util/path_text.hpp"
#include "util/text.hpp"

namespace vexlo {
namespace {

struct MediaRow {
  const char* kind;
  const char* served;
};

// Built on the first call and never changed after. Keys are lower case without the dot, because
// the search lowers its text and then compares exactly; a key with a capital would never be found.
const std::map<std::string, MediaRow, std::less<>>& media_table() {
  static const std::map<std::string, MediaRow, std::less<>> table = {
      {"png", {"image", "image/png"}},        {"jpg", {"image", "image/jpeg"}},
      {"jpeg", {"image", "image/jpeg"}},      {"gif", {"image", "image/gif"}},
      {"bmp", {"image", "image/bmp"}},        {"webp", {"image", "image/webp"}},
      {"ico", {"image", "image/x-icon"}},     {"svg", {"image", "image/svg+xml"}},
      {"tif", {"image", "image/tiff"}},       {"tiff", {"image", "image/tiff"}},
      {"mp3", {"audio", "audio/mpeg"}},       {"wav", {"audio", "audio/wav"}},
      {"flac", {"audio", "audio/flac"}},      {"aac", {"audio", "audio/aac"}},
      {"ogg", {"audio", "audio/ogg"}},        {"m4a", {"audio", "audio/mp4"}},
      {"wma", {"audio", "audio/x-ms-wma"}},   {"opus", {"audio", "audio/opus"}},
      {"mid", {"audio", "audio/midi"}},       {"midi", {"audio", "audio/midi"}},
      {"aif", {"audio", "audio/aiff"}},       {"aiff", {"audio", "audio/aiff"}},
      {"mp4", {"video", "video/mp4"}},        {"m4v", {"video", "video/mp4"}},
      {"webm", {"video", "video/webm"}},      {"mkv", {"video", "video/x-matroska"}},
      {"mov", {"video", "video/quicktime"}},  {"avi", {"video", "video/x-msvideo"}},
      {"wmv", {"video", "video/x-ms-wmv"}},   {"flv", {"video", "video/x-flv"}},
      {"mpg", {"video", "video/mpeg"}},       {"mpeg", {"video", "video/mpeg"}},
      {"3gp", {"video", "video/3gpp"}},       {"ts", {"video", "video/mp2t"}},
      {"md", {"markdown", "application/octet-stream"}},
      {"markdown", {"markdown", "application/octet-stream"}},
  };
  return table;
}

// The pointer leads into the static table, so it stays good after the call; null means an unknown
// extension.
const MediaRow* find_row(std::string_view extension) {
  const auto& table = media_table();
  auto it = table.find(ascii_lower(extension));
  return it == table.end() ? nullptr : &it->second;
}

// The last component of a Windows or Linux path.
std::string_view file_name_of(std::string_view path) {
  auto slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> path_extension(std::string_view path) {
  std::string_view name = file_name_of(path);
  auto dot = name.rfind('.');
  // "a.tar.gz" gives "gz", while "x.y/readme" gives none, because the folder and its dot were cut
  // off before the search.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

std::string media_kind_for_extension(std::string_view extension) {
  const MediaRow* row = find_row(extension);
  return row ? row->kind : "other";
}

std::string served_mime_for_extension(std::string_view extension) {
  const MediaRow* row = find_row(extension);
  return row ? row->served : "application/octet-stream";
}

void to_json(nlohmann::ordered_json& out, const PreviewFile& file) {
  out = nlohmann::ordered_json::object();
  out["name"] = file.name;
  out["path"] = file.path;
  out["size"] = file.size;
  out["kind"] = file.kind;
}

std::optional<PreviewFile> next_preview_file(nlohmann::json::const_iterator& cursor,
                                             nlohmann::json::const_iterator end) {
  for (; cursor != end; ++cursor) {
    if (!cursor->is_string()) continue;
    const auto& path = cursor->get_ref<const std::string&>();
    if (path.empty()) continue;
    // Moved on before the card is made, so the next call starts at the following entry. The path
    // reference stays good, as it points to the JSON value and not to the iterator.
    ++cursor;
    PreviewFile file;
    std::string_view name = file_name_of(path);
    // "..", a bare drive ("C:") or a root has no file name of its own.
    bool nameless = name.empty() || name == ".." || name == "." || (name.size() == 2 && name[1] == ':');
    file.name = nameless ? path : std::string(name);
    file.path = path;
    std::error_code ec;
    // The error_code form reports a missing file instead of throwing.
    auto size = std::filesystem::file_size(path_from_utf8(path), ec);
    file.size = ec ? 0 : static_cast<std::uint64_t>(size);
    auto extension = path_extension(path);
    file.kind = extension ? media_kind_for_extension(*extension) : "other";
    return file;
  }
  return std::nullopt;
}

}  // namespace vexlo
