#include "app/run_events.hpp"

namespace vexlo {

void handle_run_event(const fw::AppHandle&, const fw::RunEvent&) {}

}  // namespace vexlo
