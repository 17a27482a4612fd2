#pragma once
// The menu-bar item on screen: installed at start-up, refreshed every five
// seconds and whenever something changed, and its two controls.
#include <string>

#include "core/app.h"
#include "menubar/model_types.h"
#include "platform/result.h"
#include "platform/shell.h"

namespace korvalent::menubar {

[[nodiscard]] Status install_tray(const core::AppHandle& app);
void refresh_tray(const core::AppHandle& app);
// Something changed what the status is: it is probed afresh, now, rather
// than answered from the last probe.
void refresh_tray_after_change(const core::AppHandle& app);
void start_tray_status_loop(const core::AppHandle& app);
// A click on the item's power control: the action the clicked menu shows,
// run on a thread of its own.
void handle_power_menu_click(const core::AppHandle& app, const platform::MenuItem& clicked);
// A click on an item of the item's menu: Quit exits, the power control
// turns the computer off or on, the rest inform.
void handle_menu_event(const core::AppHandle& app, const platform::MenuItem& clicked);
// Turns the computer on or off, then shows what came of it in the item,
// failed or not. Blocks for seconds.
[[nodiscard]] Status run_power_action(const core::AppHandle& app, PowerAction action);
// What the item shows now: the render last applied, or a fresh one when the
// item has none (it could not be made, or has not shown anything yet).
[[nodiscard]] Result<TrayRender> shown_render(const core::AppHandle& app);

}  // namespace korvalent::menubar
