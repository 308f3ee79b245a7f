#pragma once
// Facts about the machine: the raw SMBIOS firmware table, memory, processors and the system DPI.
#include <cstdint>
#include <optional>

namespace vexlo::platform {

// GetSystemFirmwareTable('RSMB', 0): with a null buffer (or one too small) the size needed; otherwise the
// bytes written. 0 when the machine has no such table.
std::uint32_t get_system_firmware_table(std::uint8_t* buffer, std::uint32_t size);

// Installed physical memory in bytes (GlobalMemoryStatusEx); none when the query fails.
std::optional<std::uint64_t> total_physical_memory();
// Logical processors the system reports.
std::uint32_t logical_processor_count();
// The system DPI (96 at 100 %).
std::uint32_t system_dpi();

}  // namespace vexlo::platform
