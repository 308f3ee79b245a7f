#pragma once
// What the setup hook starts of the clipboard engine, in this order: the clipboard restore, then the
// threads "clipboard-listener" and "clipboard-monitor". The storage upkeep threads take their
// files-entry and thumbnail functions from here.
#include "framework/app.hpp"
#include "storage/upkeep.hpp"

namespace vexlo {

// Puts the newest unpinned entry back when the clipboard is empty (after a restart).
void restore_clipboard_at_startup(const fw::AppHandle& app);
// Creates the wake channel (a slot already set keeps its sender), then starts both threads.
void start_clipboard_threads(const fw::AppHandle& app);
// Fills format_files_content, files_preview_text and make_thumbnail_data_url of the upkeep context.
void provide_clipboard_upkeep_hooks(UpkeepContext& context);

}  // namespace vexlo
