#include "diagnostics/report.hpp"

#include "app/clock.hpp"

namespace vexlo {

// Placeholder until the log diagnosis and the environment snapshot exist: the time and empty parts.
fw::Json build_diagnostic_report(const fw::AppHandle&) {
  fw::Json report = fw::Json::object();
  report["generatedAt"] = now_unix_ms();
  report["diagnosis"] = fw::Json::object();
  report["diag"] = fw::Json::object();
  return report;
}

// Placeholder until error reports can be sent: does nothing.
void report_from_tray(const fw::AppHandle&) {}

}  // namespace vexlo
