#pragma once
// What a second start hands to the running instance: its arguments and working folder, as JSON text.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace vexlo::fw::detail {

// Each side of one hand-over gives the other this long to send and to answer: a client that connects
// and says nothing, or too much, never holds up a start.
inline constexpr std::chrono::milliseconds kHandOverDeadline{2000};
// How long a second start keeps trying to reach a first instance that may still be setting up.
inline constexpr std::chrono::milliseconds kHandOverConnectWindow{5000};
// The most a hand-over message may hold.
inline constexpr std::size_t kInstanceMessageLimit = 1 << 20;

struct AppInner;

// The message of this process (its command-line arguments and working folder).
std::string own_instance_message();
// Hands a received message to the single-instance callback on the UI thread; malformed ones are dropped.
void deliver_instance_message(const std::shared_ptr<AppInner>& app, const std::string& data);

}  // namespace vexlo::fw::detail
