#pragma once
#include <cstdint>
#include <optional>

namespace vexlo {

// Bookkeeping of the clipboard engine kept in AppState; the engine fills these in.
struct DragPasteSession {};
struct MonitorSequenceState {};
struct SelfWriteGuard {};
struct HotkeyAction {};

// Sequence number of our last clipboard write that holds a secret.
struct SensitiveClipboardMark {
  std::optional<std::uint32_t> sequence;
};

}  // namespace vexlo
