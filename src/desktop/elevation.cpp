/*
 * Reads the elevation of the process and the administrator membership of the account, and edits
 * the per-user compatibility value named after the executable's path. The relaunch ties these
 * together: it flushes the windows, sets the flag, starts an elevated copy through the "runas"
 * verb and flushes again. A step that fails ends the sequence with its error.
 */
#include "desktop/elevation.hpp"

#include "desktop/notes_flush.hpp"
#include "desktop/process_paths.hpp"
#include "desktop/registry.hpp"
#include "platform/process.hpp"
#include "platform/token.hpp"
#include "platform/tools.hpp"
#include "util/text.hpp"

namespace vexlo {

namespace {
constexpr const char* kAdministratorsSid = "S-1-5-32-544";
constexpr const char* kRunAsAdmin = "RUNASADMIN";
}  // namespace

bool is_process_elevated() { return platform::token_is_elevated().value_or(false); }

bool is_user_admin() {
  // Searches for the SID because Windows translates group names with the display language.
  auto run = platform::run_hidden_and_wait(system32_path("whoami.exe"), {"/groups"});
  if (!run) return false;
  // Listed for an administrator also under the filtered token (as a deny-only group).
  return run->output.find(kAdministratorsSid) != std::string::npos;
}

// Removes RUNASADMIN in any letter case before appending it, so repeated calls never pile up
// copies. Other flags survive: "~ HIGHDPIAWARE" becomes "~ HIGHDPIAWARE RUNASADMIN" and back
// again. An absent value becomes "~ RUNASADMIN"; switching that off leaves a lone "~", which
// carries no flag, so the result is absent.
std::optional<std::string> runas_layer_value(const std::optional<std::string>& before, bool enable) {
  std::vector<std::string> tokens;
  for (auto& token : split_white_space(before.value_or("")))
    if (ascii_lower(token) != "runasadmin") tokens.push_back(token);
  if (enable) {
    if (tokens.empty()) tokens.emplace_back("~");
    tokens.emplace_back(kRunAsAdmin);
  }
  bool only_tilde = true;
  for (const auto& t : tokens) only_tilde = only_tilde && t == "~";
  if (only_tilde) return std::nullopt;
  std::string joined;
  for (const auto& t : tokens) joined += (joined.empty() ? "" : " ") + t;
  return joined;
}

bool set_runas_admin_layer(bool enable) {
  auto exe = current_exe_path();
  if (!exe) return false;
  auto before = reg_read_string(Hive::CurrentUser, kLayersKey, *exe);
  return reg_write_string(Hive::CurrentUser, kLayersKey, *exe, runas_layer_value(before, enable));
}

std::expected<void, std::string> relaunch_as_admin(const fw::AppHandle& app) {
  if (auto flushed = flush_windows_before_quit(app); !flushed) return flushed;
  if (!set_runas_admin_layer(true)) return std::unexpected(std::string("写入管理员启动标记失败"));
  auto exe = current_exe_path();
  const std::string declined = "已取消管理员授权（UAC），设置未生效";
  if (!exe) return std::unexpected(declined);
  // The copy is told this process's id to wait for; success here does not end this process.
  if (!platform::shell_execute("runas", *exe, "--wait-for-process=" + std::to_string(platform::current_process_id())))
    return std::unexpected(declined);
  return flush_windows_before_quit(app);
}

}  // namespace vexlo
