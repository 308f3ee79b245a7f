#pragma once
// Puts one history entry back on the clipboard in every format its content type calls for, with the
// main panel as owner, and records the write as the program's own so that capture skips it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "framework/app.hpp"
#include "platform/windows.hpp"

namespace vexlo {

inline constexpr std::int64_t kSelfWriteGuardMs = 10'000;
inline constexpr std::chrono::seconds kSensitiveClearDelay{30};
// Writes tried when other programs keep copying between the reading of their copy and the write.
inline constexpr int kReplaceAttempts = 3;

// Writes content of the given type ("text", "html", "rtf", "image", "files"; absent or any other is
// text). Every failure is the user-facing text; on failure nothing is recorded.
std::expected<void, std::string> write_clipboard_item(const fw::AppHandle& app, const std::string& content,
                                                      const std::optional<std::string>& content_type,
                                                      bool sensitive);

// One text write (CF_UNICODETEXT, after the monitor-exclusion marker when sensitive): the sequence
// number read while the clipboard was still open, or "写入文本到剪贴板失败", or kClipboardMovedOn
// when the clipboard no longer held the state `replaces` names.
std::expected<std::uint32_t, std::string> write_clipboard_text(const std::string& content, platform::Hwnd owner,
                                                               bool sensitive,
                                                               std::optional<std::uint32_t> replaces = std::nullopt);

struct FormatBlock {
  std::uint32_t format = 0;
  std::vector<std::uint8_t> data;
};
// Empties the clipboard and sets the blocks in order; a refused format is logged and skipped. Gives
// the sequence number read before closing when at least one format was set; fails with
// kClipboardMovedOn as write_clipboard_text does, else with an empty text.
std::expected<std::uint32_t, std::string> set_clipboard_formats(std::vector<FormatBlock> blocks, platform::Hwnd owner,
                                                                std::optional<std::uint32_t> replaces = std::nullopt);
// OpenClipboard with the owner for a write the user asked for: about a second of attempts with growing
// pauses; when it stays refused the window holding the clipboard is logged.
bool open_clipboard_with_retry(platform::Hwnd owner);

// Empties the clipboard when it still holds the program's last sensitive write. With
// only_if_sequence, only when that write had exactly `sequence`. Retries twice 10 ms apart.
void clear_sensitive_clipboard(AppState& state, bool only_if_sequence, std::uint32_t sequence);

}  // namespace vexlo
