#include "platform/message_box.hpp"

#include <cstdio>

#include "platform/sim/machine.hpp"

namespace vexlo::platform {

// Nobody sits at the simulated desktop: the box is recorded, shown on stderr and closed at once.
void message_box(const std::string& caption, const std::string& text, MessageBoxIcon) {
  {
    auto& log = sim::machine_log();
    std::lock_guard lock(log.mutex);
    log.message_boxes.push_back({{"caption", caption}, {"text", text}});
  }
  std::fprintf(stderr, "[message box] %s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace vexlo::platform
