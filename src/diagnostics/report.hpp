#pragma once
// The diagnostic report and the tray's error report, as the window layer calls them.
#include "framework/app.hpp"

namespace vexlo {

// {"generatedAt","diagnosis","diag"}; never fails.
fw::Json build_diagnostic_report(const fw::AppHandle& app);
// Submits an error report without a user note and tells the outcome itself; blocking.
void report_from_tray(const fw::AppHandle& app);

}  // namespace vexlo
