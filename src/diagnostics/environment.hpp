#pragma once
// The environment snapshot: installation, machine and capture health, as the diagnostics page, the
// diagnostic report and the error report show it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/ui_records.hpp"

namespace vexlo {

struct AppState;

// "windows 10.0.{build}" and the product name with "Windows 11" for builds from 22000 on.
std::string os_version_text(std::string_view build);
std::string os_name_text(std::string_view product, std::string_view display_version, std::string_view build);
// GiB with one decimal; 0 for an unknown size.
double memory_gb(std::optional<std::uint64_t> bytes);
std::string display_text(std::size_t monitors, std::int32_t width, std::int32_t height, std::uint32_t dpi);

struct AutoStartFacts {
  bool auto_start = false;        // the setting
  bool run_as_admin = false;      // the setting
  std::optional<std::string> run_value;
  std::optional<std::string> program;  // the running program's path
  std::optional<bool> task;       // none: the user's SID is unknown
};
OrderedJson autostart_status(const AutoStartFacts& facts);

// The 28-key JSON object; never fails (unreadable sources give their fallbacks). Blocking.
OrderedJson collect_environment_info(AppState& state);

}  // namespace vexlo
