#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/ipc_args.hpp"

namespace vexlo {

// Capture bookkeeping of the clipboard monitor; the diagnostics page reads it.
struct MonitorSequenceState {
  std::optional<std::uint32_t> last_seq;  // last sequence number taken as handled
  std::int64_t last_capture_at = 0;       // Unix ms of the last mark_sequence_handled
  std::uint64_t empty_read_abandons = 0;  // captures given up after 70 s of unreadable content
  bool pending_recovery = false;          // one number has stayed unreadable for 10 s or more
};

// The program's own last clipboard write, so that the monitor does not record it.
struct SelfWriteGuard {
  bool active = false;
  std::int64_t expires_at = 0;  // Unix ms: the write plus 10 s
  std::uint32_t seq = 0;        // the sequence number of that write
};

// Sequence number of our last clipboard write that holds a secret.
struct SensitiveClipboardMark {
  std::optional<std::uint32_t> sequence;
};

// A drag-paste in progress.
struct DragPasteSession {
  DragPasteItem item;  // content already resolved (full image, remaining file paths)
  std::uint64_t session_id = 0;
  std::optional<std::pair<std::int32_t, std::int32_t>> press_point;
  bool dragging = false;
  bool outside = false;
  bool pinned_at_start = false;
};

// What a registered global shortcut does.
struct HotkeyAction {
  enum class Kind { TogglePanel, ShowView, QuickPaste };
  Kind kind = Kind::TogglePanel;
  std::string view;         // ShowView
  std::int64_t index = 0;   // QuickPaste, counted from 1
  bool pinned = false;      // QuickPaste
};

}  // namespace vexlo
