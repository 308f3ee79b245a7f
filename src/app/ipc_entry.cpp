/*
 * Refuses each call with false, leaving request and responder unused.
 */
#include "app/ipc_entry.hpp"

namespace vexlo {

bool dispatch_ipc(const fw::AppHandle&, fw::InvokeRequest, fw::InvokeResponderPtr) { return false; }

}  // namespace vexlo
