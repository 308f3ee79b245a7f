#pragma once

namespace vexlo {

// What the preview window shows and may open; the preview subsystem fills this in.
struct PreviewState {};

}  // namespace vexlo
