#pragma once
// The notification-area icon with its menu, and desktop notifications.
#include <expected>
#include <string>

#include "framework/app.hpp"

namespace vexlo {

// Builds the tray icon "Vexlo" (the application icon; the menu opens on a right click only) with its menu (toggle, notes, settings, diagnose, report, update, quit).
std::expected<void, std::string> build_tray(const fw::AppHandle& app);
void handle_tray_menu_event(const fw::AppHandle& app, const std::string& id);
// A released left button toggles the panel; every other event does nothing.
void handle_tray_icon_event(const fw::AppHandle& app, fw::TrayEvent event);
// Shows a desktop notification attributed to the application.
std::expected<void, std::string> show_notification(const fw::AppHandle& app, const std::string& title,
                                                   const std::string& body);

}  // namespace vexlo
