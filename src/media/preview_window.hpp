#pragma once
// The preview window: its state (what it shows, which files it may read), opening and refreshing it
// beside the panel, the picture copies in preview-cache, and the preview commands.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/command.hpp"
#include "framework/app.hpp"
#include "media/preview_state.hpp"

namespace vexlo {

inline constexpr std::string_view kInvalidEntryId = "条目 id 无效";
inline constexpr std::int64_t kPreviewRaiseDelayMs = 200;

// The id when it is above 0, else "条目 id 无效".
std::expected<std::int64_t, std::string> validate_entry_id(std::int64_t id);

// Whether the current preview shows this path (letter case ignored); takes the preview_state mutex.
bool is_registered_preview_path(const fw::AppHandle& app, const std::string& path);
// The path as the preview lists it, for a requested path it shows; the one to open.
std::optional<std::string> registered_preview_path(const fw::AppHandle& app, const std::string& path);

// The extension a picture copy gets for the data URL's MIME type (exact match; "png" otherwise).
std::string picture_extension_for_mime(std::string_view mime);
// The file cards of a record: the paths of a files entry, or the picture of an image entry written as
// "剪贴板图片-<id>.<ext>" into `cache_dir`. Every failure gives an empty list.
std::vector<PreviewFile> build_preview_files(const HistoryRecord& record, const std::filesystem::path& cache_dir);
// Writes the whole buffer (create or truncate) and frees it on every path.
std::expected<void, std::string> write_file_and_free(const std::filesystem::path& path,
                                                     std::vector<std::uint8_t> bytes);

// {"record", "files", "title"} as the page reads it.
OrderedJson serialize_preview_content(const HistoryRecord& record, const std::vector<PreviewFile>& files,
                                      const std::optional<std::string>& title);

// Replaces the preview state, then builds the window (no event) or refreshes the open one (one
// "preview:content" to it). Error: only when a new window cannot be built.
std::expected<void, std::string> show_preview_window(const fw::AppHandle& app, HistoryRecord record,
                                                     std::optional<std::string> title);

namespace preview_commands {
CommandResult open_preview(const CommandContext& context, const CommandArgs& args);
CommandResult open_snippet_preview(const CommandContext& context, const CommandArgs& args);
CommandResult get_preview_state(const CommandContext& context, const CommandArgs& args);
CommandResult close_preview(const CommandContext& context, const CommandArgs& args);
CommandResult set_preview_always_on_top(const CommandContext& context, const CommandArgs& args);
}  // namespace preview_commands

}  // namespace vexlo
