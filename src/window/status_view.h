#pragma once
// The window's status view: the menu-bar item's lines and controls, for a
// desktop whose panel shows no menu-bar items.
#include <string>

#include "core/app.h"
#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::window {

// The menu's items in order, separators left out, as
// {"items": [{"id", "text", "enabled"}, …]}. The page asks for it while the
// pair view says "status".
[[nodiscard]] Result<Json> desktop_menu_view(const core::AppHandle& app);

// A click on the view's control item_id, which acts as the same click in the
// menu does. Only an enabled item of the menu shown now is a control.
[[nodiscard]] Result<Json> desktop_menu_click(const core::AppHandle& app, const std::string& item_id);

}  // namespace korvalent::window
