#pragma once
// The menu-bar item's menu for one render.
#include "menubar/model_types.h"
#include "platform/result.h"
#include "platform/shell.h"

namespace korvalent::menubar {

// Status and workspace lines (informative, disabled), one separator, then
// the power, update and quit controls. Fails with the sentence naming the
// first item that cannot be shown.
[[nodiscard]] Result<platform::Menu> build_tray_menu(const TrayRender& render);

}  // namespace korvalent::menubar
