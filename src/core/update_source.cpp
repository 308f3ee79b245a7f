#include "core/settings.hpp"

// Given by the build (CMake cache variable VEXLO_UPDATE_URL) for this file only.
#ifndef VEXLO_DEFAULT_UPDATE_URL
#define VEXLO_DEFAULT_UPDATE_URL ""
#endif

namespace vexlo {

std::string default_update_url() { return VEXLO_DEFAULT_UPDATE_URL; }

}  // namespace vexlo
