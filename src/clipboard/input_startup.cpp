#include "clipboard/input_startup.hpp"

#include <atomic>

namespace vexlo {
namespace {
std::atomic<bool> g_win_v_takeover_enabled{false};
}

void set_win_v_takeover_enabled(bool enabled) { g_win_v_takeover_enabled.exchange(enabled); }

// Placeholder until the hooks and their workers are built: starts nothing.
void start_input_threads(const fw::AppHandle&) {}

}  // namespace vexlo
