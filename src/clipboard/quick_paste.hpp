#pragma once
// Quick paste: the N-th newest unpinned (or pinned) history entry pasted into the window in front,
// without opening the panel.
#include <cstdint>

#include "framework/app.hpp"

namespace vexlo {

// Body of the thread started for each quick-paste press. A slot beyond the entries, or a non-positive
// index, does nothing; a database or paste failure is logged at ERROR and shown as a notification.
void run_quick_paste(const fw::AppHandle& app, std::int64_t index, bool pinned);

}  // namespace vexlo
