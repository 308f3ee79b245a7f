#pragma once
// One reading of the clipboard: files, then text, then image, with the capture's size limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexlo {

inline constexpr std::size_t kMaxClipboardTextBytes = 2'097'152;
inline constexpr std::uint64_t kMaxClipboardImagePixels = 16'777'216;

struct ClipboardProbe {
  std::string kind;  // "busy", "empty", "files", "oversized" or "none"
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
};

// Reads the current clipboard state once; refusals by a limit are logged and give Skipped.
CaptureOutcome read_clipboard_state();

}  // namespace vexlo
