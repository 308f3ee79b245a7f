#include "desktop/elevation.hpp"

namespace vexlo {

// Placeholders until the token checks and the elevated relaunch exist: a standard, non-admin
// account, so switching run-as-administrator on is refused and rolled back.
bool is_process_elevated() { return false; }
bool is_user_admin() { return false; }
std::expected<void, std::string> relaunch_as_admin(const fw::AppHandle&) {
  return std::unexpected(std::string("暂不支持以管理员身份重启"));
}

}  // namespace vexlo
