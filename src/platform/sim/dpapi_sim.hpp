#pragma once
// Test control of the simulated data protection: injected failures. The logged-on account is the
// simulated token's user (token_sim.hpp, the `elevation` op's "sid"). Each account's key lives in its
// own profile (APPDATA\Microsoft\Protect\<SID>), never in the program's data folder; it is made on
// the first protection and is readable by the owner only.
#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace vexlo::sim {

// The key file of the logged-on account.
std::filesystem::path dpapi_key_path();
// Every following protection and unprotection fails with this Win32 error (none: they work again).
void set_dpapi_failure(std::optional<std::uint32_t> error);
// No failures (key files stay where they are).
void reset_dpapi();

// The `dpapi` key of the machine state: {"failure": code or null}.
nlohmann::json dpapi_state();

}  // namespace vexlo::sim
