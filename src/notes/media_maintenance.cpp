#include "notes/media_maintenance.hpp"

namespace vexlo {

// Placeholder until note images exist: nothing to keep up.
void run_note_media_maintenance(const fw::AppHandle&) {}

}  // namespace vexlo
