/*
 * Turns firmware strings, a network adapter address and the processor text into one short device
 * identifier. compute_device_serial reads the raw SMBIOS table, parse_smbios_table extracts the
 * facts, serial_material joins them with the adapter and processor text, and serial_from_material
 * hashes the result. get_device_serial keeps the first result for the whole process. The hash
 * covers the exact text, so a change to the cleaning, labels, separators or order gives the same
 * machine a different serial.
 */
#include "diagnostics/serial.hpp"

#include <array>
#include <mutex>


#include "desktop/process_paths.hpp"
#include "platform/env.hpp"
#include "platform/machine_info.hpp"
#include "platform/tools.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"
#include "util/text_case.hpp"
#include "util/utf16.hpp"

namespace vexlo {
namespace {

// Spelled in lower case because clean_smbios_string compares after ascii_lower. The whole string
// must match: "0123456789" is dropped, "0123456789A" is kept.
constexpr std::array<std::string_view, 9> kPlaceholders = {
    "to be filled by o.e.m.", "default string",       "none",          "not specified", "system serial number",
    "system product name",    "system manufacturer", "0123456789",    "000000000"};

// Invalid UTF-8 sequences become U+FFFD.
std::string valid_utf8(std::string_view bytes) { return utf16_to_utf8(utf8_to_utf16(bytes)); }

std::string join_non_empty(std::initializer_list<const std::string*> values) {
  std::string out;
  for (const auto* v : values) {
    if (v->empty()) continue;
    if (!out.empty()) out += '/';
    out += *v;
  }
  return out;
}

// One spelling for each address, so the hash does not depend on the source's style: "00:1a:2b"
// becomes "00-1A-2B".
std::string normalise_mac(std::string text) {
  for (auto& c : text) {
    if (c == ':') c = '-';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

// Number 0 means "no string" in SMBIOS, and a number past the list also gives "". The result is
// trimmed but keeps its letter case.
std::string clean_smbios_string(const std::vector<std::string>& strings, std::uint8_t number) {
  if (number == 0 || number > strings.size()) return {};
  std::string trimmed = trim_white_space(strings[number - 1]);
  if (trimmed.empty()) return {};
  std::string lowered = ascii_lower(trimmed);
  for (auto placeholder : kPlaceholders)
    if (lowered == placeholder) return {};
  return trimmed;
}

SmbiosFacts parse_smbios_table(std::span<const std::uint8_t> table) {
  SmbiosFacts facts;
  std::size_t r = table.size();
  // The first structure starts at byte 8 and needs a 4-byte header, so fewer than 12 bytes hold
  // nothing to read.
  if (r <= 11) return facts;
  std::size_t t = 8;
  while (t + 1 < r) {
    std::uint8_t type = table[t];
    std::size_t length = table[t + 1];
    // A length below the header's own size or past the table's end makes every later offset
    // unreliable; the facts found so far are kept.
    if (length < 4 || t + length > r) break;
    std::size_t strings_at = t + length;
    std::size_t next = r;
    bool terminated = false;
    // The string area ends at two zero bytes. For "AB", 0, "C", 0, 0 starting at 100, i stops at
    // 104 and next becomes 106.
    for (std::size_t i = strings_at; i + 1 < r; ++i) {
      if (table[i] == 0 && table[i + 1] == 0) {
        next = i + 2;
        terminated = true;
        break;
      }
    }
    std::vector<std::string> strings;
    if (terminated) {
      std::size_t start = strings_at;
      // The bound takes in the first of the two closing zeros, which ends the last string; in the
      // example above that yields "AB" and "C".
      for (std::size_t i = strings_at; i < next - 1; ++i) {
        if (table[i] != 0) continue;
        if (i > start) strings.push_back(valid_utf8({reinterpret_cast<const char*>(table.data() + start), i - start}));
        start = i + 1;
      }
    }
    // Type 1 describes the system, type 2 the board. The length test covers the read at offset 7,
    // and a later structure of the same type replaces the earlier one's facts.
    if (length > 7 && (type == 1 || type == 2)) {
      auto pick = [&](std::size_t offset) { return clean_smbios_string(strings, table[t + offset]); };
      if (type == 1) {
        facts.system_manufacturer = pick(4);
        facts.system_product = pick(5);
        facts.system_serial = pick(7);
      } else {
        facts.board_manufacturer = pick(4);
        facts.board_product = pick(5);
        facts.board_serial = pick(7);
      }
    }
    if (next <= t || next + 4 > r) break;
    t = next;
  }
  return facts;
}

// The first row whose text names a Tcpip device wins; failing that, the first row with a usable
// address does.
std::string pick_physical_mac(std::string_view getmac_output) {
  std::string text = valid_utf8(getmac_output);
  std::string fallback;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t sep = line.find("\",\"");
    std::string field = sep == std::string::npos ? line : line.substr(0, sep);
    std::size_t first = field.find_first_not_of('"');
    field = first == std::string::npos ? std::string() : field.substr(first, field.find_last_not_of('"') - first + 1);
    field = trim_white_space(field);
    if (field.empty() || field == "N/A") continue;
    if (line.find("\\Device\\Tcpip_") != std::string::npos) return normalise_mac(field);
    if (fallback.empty()) fallback = normalise_mac(field);
  }
  return fallback;
}

std::string read_computer_name() {
  auto name = platform::get_env("COMPUTERNAME");
  if (!name || !is_valid_utf8(*name) || trim_white_space(*name).empty()) return "未知";
  return *name;
}

// When the tool cannot be run the address is empty, and serial_material leaves out its part.
std::string read_physical_mac() {
  auto run = platform::run_hidden_and_wait(system32_path("getmac.exe"), {"/fo", "csv", "/nh"});
  return run ? pick_physical_mac(run->output) : std::string();
}

std::string read_cpu_text() {
  auto id = platform::get_env("PROCESSOR_IDENTIFIER");
  std::string processor = id && is_valid_utf8(*id) ? *id : std::string("未知");
  return processor + " · " + std::to_string(platform::logical_processor_count()) + " 线程";
}

std::string serial_material(const SmbiosFacts& f, std::string_view mac, std::string_view cpu) {
  std::string board = join_non_empty({&f.board_manufacturer, &f.board_product, &f.board_serial});
  std::string sys = join_non_empty({&f.system_manufacturer, &f.system_product, &f.system_serial});
  std::vector<std::string> parts;
  if (!board.empty()) parts.push_back("board:" + board);
  if (!sys.empty()) parts.push_back("sys:" + sys);
  if (!mac.empty()) parts.push_back("mac:" + std::string(mac));
  if (!cpu.empty()) parts.push_back("cpu:" + std::string(cpu));
  std::string material = "hw:";
  for (std::size_t i = 0; i < parts.size(); ++i) material += (i ? "|" : "") + parts[i];
  return material;
}

// Uses the first 16 hex digits of the digest, with a dash before digits 0, 4, 8 and 12. The fixed
// prefix is part of the hashed text, so changing it changes every serial.
std::string serial_from_material(std::string_view material) {
  std::string digest = sha256_hex("Mulgo-Device-Tag7" + std::string(material));
  std::string out = "VX";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i % 4 == 0) out += '-';
    char c = digest[i];
    out += (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

std::string compute_device_serial() {
  SmbiosFacts facts;
  // The first call asks for the size, the second fills the buffer. A second answer larger than the
  // buffer is not parsed, and the serial then rests on the remaining parts.
  std::uint32_t size = platform::get_system_firmware_table(nullptr, 0);
  if (size > 0) {
    std::vector<std::uint8_t> buffer(size);
    std::uint32_t read = platform::get_system_firmware_table(buffer.data(), size);
    if (read > 0 && read <= size) facts = parse_smbios_table(std::span(buffer.data(), read));
  }
  return serial_from_material(serial_material(facts, read_physical_mac(), read_cpu_text()));
}

// Concurrent first callers wait for a single computation, which includes running getmac.
std::string get_device_serial() {
  static std::once_flag once;
  static std::string serial;
  std::call_once(once, [] { serial = compute_device_serial(); });
  return serial;
}

std::optional<std::filesystem::path> first_existing_path(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& c : candidates)
    if (path_exists(c)) return c;
  return std::nullopt;
}

// Other failures, such as denied access, count as existing; the error_code overload keeps them
// from throwing.
bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::status(path, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace vexlo
