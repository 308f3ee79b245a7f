#pragma once
// The simulated machine's hardware facts: firmware table, getmac.exe's answer, memory, processors, DPI.
#include <array>
#include <expected>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/tools.hpp"

namespace vexlo::sim {

// A raw SMBIOS table (8-byte header, then structures) with one system (type 1) and one baseboard
// (type 2) structure holding manufacturer, product and serial as strings 1, 2 and 3 (4 unused).
std::vector<std::uint8_t> smbios_table(const std::array<std::string, 3>& system,
                                       const std::array<std::string, 3>& board);

void set_firmware_table(std::vector<std::uint8_t> table);
// The CSV text getmac.exe prints; none: the program cannot be started.
void set_getmac_output(std::optional<std::string> output);
void set_physical_memory(std::optional<std::uint64_t> bytes);
void set_processor_count(std::uint32_t count);
void set_system_dpi(std::uint32_t dpi);
// The model of getmac.exe (any arguments): the CSV text set above, or a failure to start.
std::expected<platform::ToolRun, std::string> run_getmac();
// How often getmac.exe was run since the last reset.
std::uint64_t getmac_runs();
void reset_machine_info();

}  // namespace vexlo::sim
