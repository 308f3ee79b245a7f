/*
 * Finds the PNG of the requested size among the UI assets and unpacks it from Brotli; a missing or
 * unreadable image gives nullopt.
 */
#include "app/app_icon.hpp"

#include <string>

#include "framework/bridge/asset_files.hpp"

namespace vexlo {

std::optional<fw::TrayIcon> application_icon(int size) {
  const auto* asset = fw::bridge::find_asset(fw::ui_assets(), "/icons/icon-" + std::to_string(size) + ".png");
  if (!asset) return std::nullopt;
  auto png = fw::bridge::brotli_decompress(asset->data, asset->size);
  if (!png) return std::nullopt;
  return fw::TrayIcon{.png = std::move(*png), .size = size};
}

}  // namespace vexlo
