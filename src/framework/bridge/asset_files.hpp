#pragma once
// The embedded UI files as the bridge serves them.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "framework/bridge/assets.hpp"

namespace vexlo::fw::bridge {

// The file at `path` ("/" means "/index.html"); null when there is none.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// Whether an Accept-Encoding header admits brotli ("br" listed without q=0).
bool accepts_brotli(std::string_view accept_encoding);

std::expected<std::string, std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace vexlo::fw::bridge
