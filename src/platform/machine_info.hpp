#pragma once
// Facts about the machine: the raw SMBIOS firmware table, console tools whose output is read, memory,
// processors and the system DPI.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexlo::platform {

// GetSystemFirmwareTable('RSMB', 0): with a null buffer (or one too small) the size needed; otherwise the
// bytes written. 0 when the machine has no such table.
std::uint32_t get_system_firmware_table(std::uint8_t* buffer, std::uint32_t size);

// Runs a console program without a window and gives its standard output; none when it cannot start.
std::optional<std::string> run_console_program(const std::filesystem::path& exe, const std::vector<std::string>& args);

// Installed physical memory in bytes (GlobalMemoryStatusEx); none when the query fails.
std::optional<std::uint64_t> total_physical_memory();
// Logical processors the system reports.
std::uint32_t logical_processor_count();
// The system DPI (96 at 100 %).
std::uint32_t system_dpi();

}  // namespace vexlo::platform
