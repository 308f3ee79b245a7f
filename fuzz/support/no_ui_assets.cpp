// The fuzz programs carry no web UI.
#include "framework/bridge/assets.hpp"

namespace vexlo::fw {

std::span<const EmbeddedAsset> ui_assets() { return {}; }

}  // namespace vexlo::fw
