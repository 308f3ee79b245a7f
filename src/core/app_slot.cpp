#include "core/app_slot.hpp"

#include <memory>
#include <mutex>

namespace vexlo {
namespace {
std::mutex g_mutex;
bool g_stored = false;
// Weak, so that the slot does not keep an ended application alive.
std::weak_ptr<fw::detail::AppInner> g_app;
}  // namespace

void store_application_handle(const fw::AppHandle& app) {
  std::lock_guard lock(g_mutex);
  if (g_stored) return;
  g_stored = true;
  g_app = app.inner();
}

std::optional<fw::AppHandle> application_handle() {
  std::lock_guard lock(g_mutex);
  auto inner = g_app.lock();
  if (!inner) return std::nullopt;
  return fw::AppHandle(std::move(inner));
}

}  // namespace vexlo
