#pragma once
#include <cstddef>
#include <span>

namespace vexlo::fw {

// One file of the web UI as embedded in the executable: brotli-compressed bytes.
struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-abc.js"
  const char* mime;
  const unsigned char* data;
  std::size_t size;
};

// The UI files linked into this program (empty when it was built without the UI).
std::span<const EmbeddedAsset> ui_assets();

}  // namespace vexlo::fw
