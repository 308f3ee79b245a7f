#include "updater/startup.hpp"

#include <string>

#include "app/app_config.hpp"

namespace vexlo {

// Placeholder until version parsing exists: only an identical text counts as equal; otherwise byte order.
int compare_with_current_version(std::string_view version) {
  int order = version.compare(std::string_view(kAppVersion));
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Placeholders until the updater is built: no checks.
void start_update_check(const fw::AppHandle&, bool) {}
void set_update_schedule(const fw::AppHandle&, bool, std::int64_t) {}
void run_update_schedule(const fw::AppHandle&) {}

}  // namespace vexlo
