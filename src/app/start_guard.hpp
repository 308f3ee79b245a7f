#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexlo {

inline constexpr const char* kWaitForProcessPrefix = "--wait-for-process=";

// The pid of the first well-formed "--wait-for-process=<u32>" argument; malformed ones are skipped.
std::optional<std::uint32_t> find_wait_for_process_arg(const std::vector<std::string>& args);
// True when start-up may go on: the previous process ended (or was already gone) within 15 s.
bool wait_for_previous_process(std::uint32_t pid);
// The start-up error message box.
void show_startup_error(const std::string& text);

}  // namespace vexlo
