#pragma once

namespace vexlo {

// The whole program: start guard, framework build and the event loop. Returns only when the start
// is refused or the framework cannot be built.
void run_app();

}  // namespace vexlo
