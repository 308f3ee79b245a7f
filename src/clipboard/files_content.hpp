#pragma once
// The content text of a files entry: {"paths":[…],"cut":true|false}.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

inline constexpr std::size_t kMaxFilesPaths = 200;
inline constexpr std::size_t kMaxPathUnits = 32'767;

struct FilesContent {
  std::vector<std::string> paths;
  bool cut = false;
  bool operator==(const FilesContent&) const = default;
};

// Compact JSON, "paths" before "cut", standard string escapes, non-ASCII written as itself.
std::string format_files_content(const std::vector<std::string>& paths, bool cut);
// None unless it is such an object (repeated keys refused) with 1 to 200 non-empty paths of at most
// 32,767 UTF-16 units and without NUL.
std::optional<FilesContent> parse_files_content(std::string_view content);
// The file names joined by "、", cut to 200 code points; empty when the content cannot be read.
std::string files_preview_text(std::string_view content);
// Whether a path may stand in a files entry (non-empty, no NUL, at most 32,767 UTF-16 units).
bool is_valid_entry_path(std::string_view path);

}  // namespace vexlo
