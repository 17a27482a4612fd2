#pragma once
// The menu-bar item on screen: installed at start-up, refreshed every five
// seconds and whenever something changed, and its two controls.
#include <string>

#include "core/app.h"
#include "platform/result.h"
#include "platform/shell.h"

namespace korvalent::menubar {

[[nodiscard]] Status install_tray(const core::AppHandle& app);
void refresh_tray(const core::AppHandle& app);
// Something changed what the status is: it is probed afresh, now, rather
// than answered from the last probe.
void refresh_tray_after_change(const core::AppHandle& app);
void start_tray_status_loop(const core::AppHandle& app);
void handle_power_menu_click(const core::AppHandle& app);
// A click on the menu's item item_id, wherever the menu is shown: Quit
// exits, the power control turns the computer off or on, the rest inform.
void handle_menu_event(const core::AppHandle& app, const std::string& item_id);
// The menu as the item shows it now: from the render last applied, or a
// fresh one when the item has none.
[[nodiscard]] Result<platform::Menu> shown_menu(const core::AppHandle& app);

}  // namespace korvalent::menubar
