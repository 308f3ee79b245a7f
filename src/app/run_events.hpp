#pragma once
#include "framework/app.hpp"

namespace vexlo {

// The framework's run events: holds exit requests back until the notes are flushed, cleans up on exit.
void handle_run_event(const fw::AppHandle& app, const fw::RunEvent& event);

}  // namespace vexlo
