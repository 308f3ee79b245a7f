#pragma once
// Showing, placing and hiding the main panel, and the navigate / update-success notices that go
// with it.
#include <expected>
#include <optional>
#include <string>

#include "framework/app.hpp"

namespace vexlo {

// The usual entry. With a tab while the panel is hidden, "navigate" goes out first and the panel is
// shown 60 ms later from a "panel-show" thread, so the page has switched by the time it appears.
void show_main_panel(const fw::AppHandle& app, bool focus, const std::optional<std::string>& tab);
// The show itself: places a hidden panel (summonPosition), shows it with or without the focus, sends
// `tab` as "navigate" unless that was done already, stores the position, delivers a pending update notice.
void show_main_panel_now(const fw::AppHandle& app, bool focus, const std::optional<std::string>& tab,
                         bool navigate_sent = false);
void hide_main_panel(const fw::AppHandle& app);
std::expected<void, std::string> emit_navigate(const fw::AppHandle& app, const std::string& tab);
// Emits "update-success" once, when the update dialog listens and the panel is on screen.
void emit_pending_update_success(const fw::AppHandle& app);
// Destroys the preview window and empties the preview state.
void close_preview_window(const fw::AppHandle& app);

}  // namespace vexlo
