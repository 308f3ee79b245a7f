/*
 * Reads the pid of an earlier process from the arguments, waits for that process to exit, and can
 * show a start-up error box. A process that can't be opened because its pid no longer exists
 * counts as ended; a timeout or another failure to open it does not.
 */
#include "app/start_guard.hpp"

#include "platform/message_box.hpp"
#include "platform/process.hpp"

namespace vexlo {
namespace {

std::optional<std::uint32_t> parse_pid(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap: "4294967295" passes, "4294967296"
    // gives none.
    if (value > 0xFFFFFFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// GetLastError as an HRESULT: Win32 codes above 0 gain 0x80070000.
std::uint32_t hresult_from_win32(std::uint32_t code) {
  return static_cast<std::int32_t>(code) <= 0 ? code : ((code & 0xFFFFU) | 0x80070000U);
}

constexpr std::uint32_t kEInvalidArg = 0x80070057U;

}  // namespace

std::optional<std::uint32_t> find_wait_for_process_arg(const std::vector<std::string>& args) {
  std::string prefix = kWaitForProcessPrefix;
  for (auto& arg : args) {
    if (!arg.starts_with(prefix)) continue;
    if (auto pid = parse_pid(arg.substr(prefix.size()))) return pid;
  }
  return std::nullopt;
}

bool wait_for_previous_process(std::uint32_t pid) {
  if (pid == 0 || pid == platform::current_process_id()) return false;
  auto handle = platform::open_process_for_wait(pid);
  // Windows reports a pid that no longer exists as error 87 (0x57), which becomes 0x80070057;
  // another error, such as access denied, gives false.
  if (!handle) return hresult_from_win32(handle.error()) == kEInvalidArg;
  auto result = platform::wait_for_process(*handle, 15000);
  platform::close_process_handle(*handle);
  return result == platform::WaitResult::Object0;
}

void show_startup_error(const std::string& text) {
  platform::message_box("Vexlo启动失败", text, platform::MessageBoxIcon::Error);
}

}  // namespace vexlo
