#pragma once
#include "framework/app.hpp"

namespace vexlo {

// The framework's invoke handler: false when the command is unknown.
bool dispatch_ipc(const fw::AppHandle& app, fw::InvokeRequest request, fw::InvokeResponderPtr responder);

}  // namespace vexlo
