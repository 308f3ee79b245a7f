/*
 * Answers questions about the machine with one Win32 call each, caching nothing.
 */
#include "platform/machine_info.hpp"

#include <windows.h>

namespace vexlo::platform {

std::uint32_t get_system_firmware_table(std::uint8_t* buffer, std::uint32_t size) {
  constexpr DWORD kRawSmbios = 'R' << 24 | 'S' << 16 | 'M' << 8 | 'B';
  // A null buffer goes in with size 0, and the call then returns the byte count needed, so a
  // caller can size its buffer first.
  return GetSystemFirmwareTable(kRawSmbios, 0, buffer, buffer ? size : 0);
}

std::optional<std::uint64_t> total_physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return status.ullTotalPhys;
}

std::uint32_t logical_processor_count() { return GetActiveProcessorCount(ALL_PROCESSOR_GROUPS); }

std::uint32_t system_dpi() { return GetDpiForSystem(); }

}  // namespace vexlo::platform
