#pragma once
// The application handle for code that runs outside any handle (the URI-scheme workers).
#include <optional>

#include "framework/app.hpp"

namespace vexlo {

// Write-once: later calls keep the first handle.
void store_application_handle(const fw::AppHandle& app);
std::optional<fw::AppHandle> application_handle();

}  // namespace vexlo
