#pragma once
// Clears the caption style bits of our undecorated windows once more, a little after they were shown
// or their always-on-top state changed, on one "caption-strip" thread. The Windows host never gives
// them caption bits back, so there it finds nothing to clear.
#include "platform/windows.hpp"

namespace vexlo {

// Queues the handle for the worker (started on first use); never blocks; a null handle does nothing.
void request_caption_strip(platform::Hwnd hwnd);
// Clears WS_CAPTION now and has the frame recomputed; nothing when the bits are already clear.
void strip_window_caption(platform::Hwnd hwnd);

}  // namespace vexlo
