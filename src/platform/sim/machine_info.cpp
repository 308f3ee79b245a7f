/*
 * Keeps the simulated hardware facts in one mutex-guarded struct and answers the platform's
 * hardware queries from it. Tests change the facts through the setters, or through the
 * "machine-info" op, which parses JSON and calls those same setters. The firmware table is built
 * as raw bytes in the SMBIOS layout, so code that parses it meets real structure. The op and its
 * state key register themselves during static initialization.
 */
#include "platform/machine_info.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/sim/machine.hpp"
#include "platform/sim/machine_info_sim.hpp"

namespace vexlo::sim {
namespace {

constexpr const char* kDefaultGetmac =
    "\"00-15-5D-01-02-03\",\"\\Device\\Tcpip_{5C1B7A2E-1D3F-4E6A-9B8C-0A1B2C3D4E5F}\"\r\n";

// The two optionals carry meaning when empty: no getmac text means the program fails to start, and
// no memory value is passed on to the caller as no answer.
struct MachineFacts {
  std::mutex mutex;
  std::vector<std::uint8_t> firmware;
  std::optional<std::string> getmac;
  std::optional<std::uint64_t> memory;
  std::uint32_t processors = 8;
  std::uint32_t dpi = 96;
  std::uint64_t getmac_runs = 0;
};

// Takes no lock itself: reset_machine_info calls it with the mutex already held, and facts() calls
// it before anyone else can see the object.
void set_defaults(MachineFacts& f) {
  f.firmware = smbios_table({"Simulated Computers", "SimBook 14", "SIM-0001"}, {"Simulated Boards", "SB-100", "BRD-0001"});
  f.getmac = kDefaultGetmac;
  f.memory = 17'045'016'576ULL;
  f.processors = 8;
  f.dpi = 96;
  f.getmac_runs = 0;
}

MachineFacts& facts() {
  // The object is never deleted, so it stays usable by code that runs during static destruction.
  // The initializer runs once even if threads race here, and defaults are in place before the
  // pointer is published.
  static MachineFacts* f = [] {
    auto* made = new MachineFacts;
    set_defaults(*made);
    return made;
  }();
  return *f;
}

// Strings follow the formatted area and are referred to by number, from 1. For {"A", "", "C"} the
// refs become 1, 0, 0, 2 and the bytes after them are A, 0, C, 0, 0.
void append_structure(std::vector<std::uint8_t>& out, std::uint8_t type, const std::array<std::string, 3>& strings) {
  // Formatted area: type, length 8, handle, then string numbers for manufacturer, product, version, serial.
  std::uint8_t number = 1;
  std::array<std::uint8_t, 4> refs{};
  std::vector<std::string> set;
  auto ref = [&](const std::string& s) -> std::uint8_t {
    // Zero means "no string". An empty string must not be stored, because its lone zero byte would
    // read as the end of the set.
    if (s.empty()) return 0;
    set.push_back(s);
    return number++;
  };
  // Numbers are handed out in call order, which must match the order in which the strings are
  // written below.
  refs[0] = ref(strings[0]);
  refs[1] = ref(strings[1]);
  refs[2] = 0;
  refs[3] = ref(strings[2]);
  out.insert(out.end(), {type, 8, 0, 0, refs[0], refs[1], refs[2], refs[3]});
  for (auto& s : set) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  // A set without strings still needs two zero bytes, or a reader would miss where the next
  // structure starts.
  if (set.empty()) out.push_back(0);
  out.push_back(0);
}

Json machine_info_state() {
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  return Json{{"firmware_bytes", f.firmware.size()},
              {"getmac", f.getmac ? Json(*f.getmac) : Json(nullptr)},
              {"getmac_runs", f.getmac_runs},
              {"memory", f.memory ? Json(*f.memory) : Json(nullptr)},
              {"processors", f.processors},
              {"dpi", f.dpi}};
}

// Missing, short or non-text input leaves empty strings, which append_structure then encodes as
// absent.
std::array<std::string, 3> three_strings(const Json& value) {
  std::array<std::string, 3> out;
  if (!value.is_array()) return out;
  for (std::size_t i = 0; i < 3 && i < value.size(); ++i)
    if (value[i].is_string()) out[i] = value[i].get<std::string>();
  return out;
}

// {"system":[manufacturer,product,serial],"board":[…]} and/or {"getmac": text|null}, {"memory": bytes|null},
// {"processors": n}, {"dpi": n}.
std::expected<Json, std::string> machine_info_op(const Json& body) {
  // Either key rebuilds the whole table: with only "board" given, the system structure loses its
  // strings.
  if (body.contains("system") || body.contains("board"))
    set_firmware_table(smbios_table(three_strings(body.value("system", Json())), three_strings(body.value("board", Json()))));
  if (body.contains("getmac"))
    set_getmac_output(body["getmac"].is_string() ? std::optional(body["getmac"].get<std::string>()) : std::nullopt);
  // Anything but an unsigned number, null included, clears the value. Processors and DPI have no
  // empty state, so a wrong type there leaves them unchanged.
  if (body.contains("memory"))
    set_physical_memory(body["memory"].is_number_unsigned() ? std::optional(body["memory"].get<std::uint64_t>())
                                                            : std::nullopt);
  if (body.contains("processors") && body["processors"].is_number_unsigned())
    set_processor_count(body["processors"].get<std::uint32_t>());
  if (body.contains("dpi") && body["dpi"].is_number_unsigned()) set_system_dpi(body["dpi"].get<std::uint32_t>());
  return Json::object();
}

// Exists for its initializer's side effect; nobody reads the value.
[[maybe_unused]] const bool kOpsRegistered = [] {
  register_op("machine-info", machine_info_op);
  register_state_key("machine_info", [] { return machine_info_state(); });
  return true;
}();

}  // namespace

std::vector<std::uint8_t> smbios_table(const std::array<std::string, 3>& system, const std::array<std::string, 3>& board) {
  std::vector<std::uint8_t> out(8, 0);  // header: calling method, versions, length
  append_structure(out, 1, system);
  append_structure(out, 2, board);
  // Four bytes of formatted area, then the two zeros of an empty string set.
  out.insert(out.end(), {127, 4, 0, 0, 0, 0});  // end-of-table structure
  // The length leaves out the 8-byte header. With all strings empty, two structures of 10 bytes
  // and the 6-byte end give 26, in a vector of 34.
  auto length = static_cast<std::uint32_t>(out.size() - 8);
  std::memcpy(out.data() + 4, &length, 4);
  return out;
}

void set_firmware_table(std::vector<std::uint8_t> table) {
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  f.firmware = std::move(table);
}
void set_getmac_output(std::optional<std::string> output) {
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  f.getmac = std::move(output);
}
void set_physical_memory(std::optional<std::uint64_t> bytes) {
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  f.memory = bytes;
}
void set_processor_count(std::uint32_t count) {
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  f.processors = count;
}
void set_system_dpi(std::uint32_t dpi) {
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  f.dpi = dpi;
}
std::expected<platform::ToolRun, std::string> run_getmac() {
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  // A failed start returns before the counter, so getmac_runs counts only runs that gave output.
  if (!f.getmac) return std::unexpected(std::string("系统找不到指定的文件。"));
  ++f.getmac_runs;
  return platform::ToolRun{0, *f.getmac};
}

std::uint64_t getmac_runs() {
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  return f.getmac_runs;
}
void reset_machine_info() {
  auto& f = facts();
  std::lock_guard lock(f.mutex);
  set_defaults(f);
}

}  // namespace vexlo::sim

namespace vexlo::platform {

// Meant for two calls: a null or short buffer gets nothing written and the needed size back. The
// lock is released between calls, so a caller must compare the second result with its buffer size
// too, as the table may have grown.
std::uint32_t get_system_firmware_table(std::uint8_t* buffer, std::uint32_t size) {
  auto& f = sim::facts();
  std::lock_guard lock(f.mutex);
  auto needed = static_cast<std::uint32_t>(f.firmware.size());
  if (buffer == nullptr || size < needed) return needed;
  std::copy(f.firmware.begin(), f.firmware.end(), buffer);
  return needed;
}

std::optional<std::uint64_t> total_physical_memory() {
  auto& f = sim::facts();
  std::lock_guard lock(f.mutex);
  return f.memory;
}
std::uint32_t logical_processor_count() {
  auto& f = sim::facts();
  std::lock_guard lock(f.mutex);
  return f.processors;
}
std::uint32_t system_dpi() {
  auto& f = sim::facts();
  std::lock_guard lock(f.mutex);
  return f.dpi;
}

}  // namespace vexlo::platform
