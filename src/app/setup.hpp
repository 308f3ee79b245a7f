#pragma once
#include <expected>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace vexlo {

// The start-up sequence, run once on the UI thread when the event loop is ready.
std::expected<void, std::string> setup_app(const fw::AppHandle& app);
// The same with the command-line arguments given (tests).
std::expected<void, std::string> setup_app_with_args(const fw::AppHandle& app, const std::vector<std::string>& args);

}  // namespace vexlo
