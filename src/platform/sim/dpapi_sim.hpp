#pragma once
// Test control of the simulated data protection: which account is logged on, and injected failures.
// Each account's key lives in its own profile (APPDATA\Microsoft\Protect\<SID>), never in the
// program's data folder; it is made on the first protection and is readable by the owner only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vexlo::sim {

inline constexpr const char* kDefaultUserSid = "S-1-5-21-1000-1000-1000-1001";

// The logged-on account whose key protects and unprotects.
void set_dpapi_user(const std::string& sid);
std::string dpapi_user();
// The key file of the logged-on account.
std::filesystem::path dpapi_key_path();
// Every following protection and unprotection fails with this Win32 error (none: they work again).
void set_dpapi_failure(std::optional<std::uint32_t> error);
// The default account and no failures (key files stay where they are).
void reset_dpapi();

// The `dpapi` key of the machine state: {"user": SID, "failure": code or null}.
nlohmann::json dpapi_state();

}  // namespace vexlo::sim
