#pragma once
// The device serial number: a stable, anonymous identifier derived from hardware facts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexlo {

struct SmbiosFacts {
  std::string system_manufacturer, system_product, system_serial;
  std::string board_manufacturer, board_product, board_serial;
};

// The strings of one SMBIOS structure, string number counted from 1; placeholders give "".
std::string clean_smbios_string(const std::vector<std::string>& strings, std::uint8_t number);
// Walks a raw 'RSMB' table (8-byte header first).
SmbiosFacts parse_smbios_table(std::span<const std::uint8_t> table);
// The adapter address picked from getmac's CSV output, normalised; "" when none.
std::string pick_physical_mac(std::string_view getmac_output);

std::string read_computer_name();
std::string read_physical_mac();
std::string read_cpu_text();

// "hw:" + the parts joined with "|" (board, sys, mac, cpu; empty ones left out).
std::string serial_material(const SmbiosFacts& facts, std::string_view mac, std::string_view cpu);
// "VX-XXXX-XXXX-XXXX-XXXX" from the material.
std::string serial_from_material(std::string_view material);
std::string compute_device_serial();
// Computed once per process; later calls return the same text.
std::string get_device_serial();

std::optional<std::filesystem::path> first_existing_path(const std::vector<std::filesystem::path>& candidates);
// False only when the file system answers "not found".
bool path_exists(const std::filesystem::path& path);

}  // namespace vexlo
