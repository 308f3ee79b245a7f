#pragma once
#include "framework/app.hpp"

namespace vexlo {

inline constexpr const char* kAppVersion = "2.1.0";
inline constexpr const char* kAppIdentifier = "com.morlind.app";

// Product name, identifier, version and the pages' content security policy.
fw::AppConfig application_config();

}  // namespace vexlo
