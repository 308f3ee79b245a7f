#pragma once
// The media table: what kind of file an extension names and the MIME type the webviews get for it;
// the file cards of the preview window. (Note-image names: notes/note_images.hpp.)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vexlo {

// The text after the last "." of the path's last component; none when the name has no "." or its
// only "." is the first character; "" for a name ending in ".".
std::optional<std::string> path_extension(std::string_view path);

// "image", "video", "audio", "markdown" or "other"; the extension in any letter case.
std::string media_kind_for_extension(std::string_view extension);
// The Content-Type served for a file with this extension; "application/octet-stream" for unknown ones.
std::string served_mime_for_extension(std::string_view extension);

// One file card of the preview window.
struct PreviewFile {
  std::string name;
  std::string path;
  std::uint64_t size = 0;
  std::string kind;

  bool operator==(const PreviewFile&) const = default;
};
void to_json(nlohmann::ordered_json& out, const PreviewFile& file);

// Walks a list of JSON values: skips non-texts and empty texts, and gives the next path as a file
// card (size 0 when it cannot be read); none at the end.
std::optional<PreviewFile> next_preview_file(nlohmann::json::const_iterator& cursor,
                                             nlohmann::json::const_iterator end);

}  // namespace vexlo
