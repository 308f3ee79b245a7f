#pragma once
#include <expected>
#include <string>

#include "framework/app.hpp"

namespace vexlo {

// The start-up sequence, run once on the UI thread when the event loop is ready.
std::expected<void, std::string> setup_app(const fw::AppHandle& app);

}  // namespace vexlo
