#include "clipboard/input_startup.hpp"

#include <atomic>

namespace vexlo {
namespace {
std::atomic<bool> g_win_v_takeover_enabled{false};
}

// Placeholder until global shortcuts are built: registers nothing.
std::expected<void, std::string> register_hotkeys(const fw::AppHandle&, const AppSettings&, bool) { return {}; }

void set_win_v_takeover_enabled(bool enabled) { g_win_v_takeover_enabled.exchange(enabled); }

// Placeholder until the hooks and their workers are built: starts nothing.
void start_input_threads(const fw::AppHandle&) {}

}  // namespace vexlo
