#pragma once
// The menu-bar item on screen: installed at start-up, refreshed every five
// seconds and whenever something changed, and its two controls.
#include "platform/result.h"
#include "shell/app.h"

namespace korvalent::menubar {

[[nodiscard]] Status install_tray(const shell::AppHandle& app);
void refresh_tray(const shell::AppHandle& app);
// Something changed what the status is: it is probed afresh, now, rather
// than answered from the last probe.
void refresh_tray_after_change(const shell::AppHandle& app);
void start_tray_status_loop(const shell::AppHandle& app);
void handle_power_menu_click(const shell::AppHandle& app);

}  // namespace korvalent::menubar
