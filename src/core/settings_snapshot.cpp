#include "core/settings_snapshot.hpp"

#include "core/state.hpp"

namespace vexlo {

AppSettings snapshot_settings(const AppState& state) {
  // Taking a lock does not change the settings: readers may hold AppState as const.
  auto settings = const_cast<AppState&>(state).settings.lock();
  return clone_settings(*settings);
}

void emit_signal_event(const fw::AppHandle& app, std::string_view name) {
  (void)app.emit(std::string(name), nullptr);
}

}  // namespace vexlo
