#pragma once
// One reading of the clipboard: files, then text, then image, with the capture's size limits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

inline constexpr std::size_t kMaxClipboardTextBytes = 2'097'152;
inline constexpr std::uint64_t kMaxClipboardImagePixels = 16'777'216;
inline constexpr std::string_view kMonitorExclusionFormat = "ExcludeClipboardContentFromMonitorProcessing";

struct ClipboardProbe {
  // "busy", "empty", "excluded" (another program asked monitors to leave this copy alone), "files",
  // "oversized" or "none"
  std::string kind;
  std::vector<std::string> paths;
  bool cut = false;
};

// One attempt to open the clipboard and classify it; closes it again.
ClipboardProbe probe_clipboard();

struct CaptureOutcome {
  enum class Kind { Content, Nothing, Skipped, Unreadable };
  Kind kind = Kind::Nothing;
  std::string content;
  std::string content_type;  // "files", "text" or "image" with Content
  // An image's thumbnail, made from the pixels at hand: the recorder need not decode the image again.
  std::optional<std::string> thumb;
  // An image too large to decode during the capture: its thumbnail is made once it is announced.
  bool thumb_later = false;
};

// Reads the current clipboard state once; refusals by a limit are logged and give Skipped, and so do
// copies marked for monitors to leave alone (password managers mark their secrets so).
CaptureOutcome read_clipboard_state();

// Gives back the memory that the last picture was read into, once no picture was read for 10 s before
// `now` (the monitor asks every second); true when it did.
bool release_idle_picture_memory(std::chrono::steady_clock::time_point now);

}  // namespace vexlo
