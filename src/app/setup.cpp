#include "app/setup.hpp"

namespace vexlo {

std::expected<void, std::string> setup_app(const fw::AppHandle&) { return {}; }

}  // namespace vexlo
