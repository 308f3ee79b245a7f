/*
 * Reads the result of creating a named mutex: a handle can come with code 183 when the mutex
 * already existed.
 */
#include "framework/instance_claim.hpp"

namespace vexlo::fw::detail {

namespace {
constexpr std::uint32_t kErrorAccessDenied = 5, kErrorAlreadyExists = 183;
}

MutexClaim mutex_claim(bool got_handle, std::uint32_t last_error) {
  if (got_handle) return last_error == kErrorAlreadyExists ? MutexClaim::AnotherInstance : MutexClaim::First;
  return last_error == kErrorAccessDenied ? MutexClaim::AnotherInstance : MutexClaim::Unguarded;
}

}  // namespace vexlo::fw::detail
