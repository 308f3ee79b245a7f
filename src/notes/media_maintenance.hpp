#pragma once
#include "framework/app.hpp"

namespace vexlo {

// Body of "note-media-maintenance": periodic upkeep of note images; ends when quitting.
void run_note_media_maintenance(const fw::AppHandle& app);

}  // namespace vexlo
