#pragma once
// What a second start hands to the running instance: its arguments and working folder, as JSON text.
#include <memory>
#include <string>

namespace vexlo::fw::detail {

struct AppInner;

// The message of this process (its command-line arguments and working folder).
std::string own_instance_message();
// Hands a received message to the single-instance callback on the UI thread; malformed ones are dropped.
void deliver_instance_message(const std::shared_ptr<AppInner>& app, const std::string& data);

}  // namespace vexlo::fw::detail
