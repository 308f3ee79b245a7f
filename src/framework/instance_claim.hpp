#pragma once
// What the single-instance mutex's creation says about other instances of the same user.
#include <cstdint>

namespace vexlo::fw::detail {

enum class MutexClaim {
  First,            // this process made the mutex: it is the instance
  AnotherInstance,  // the mutex exists: hand over and end
  Unguarded,        // no answer either way: run rather than refuse
};

// From CreateMutexW: whether it gave a handle, and the GetLastError code right after it. A mutex that
// exists but may not be opened (ERROR_ACCESS_DENIED: made by an elevated instance, say) is another
// instance all the same, never a reason to start a second one.
MutexClaim mutex_claim(bool got_handle, std::uint32_t last_error);

}  // namespace vexlo::fw::detail
