#pragma once
// The window's status view: the menu-bar item's lines and controls, for a
// desktop whose panel shows no menu-bar items.
#include <optional>
#include <string>

#include "core/app.h"
#include "platform/json.h"
#include "platform/result.h"

namespace korvalent::window {

// The menu's items in order, separators left out, as
// {"items": [{"id", "text", "enabled"}, …]}; the power control also says
// what it does, "action": "on" or "off". The page asks for it while the pair
// view says "status".
[[nodiscard]] Result<Json> desktop_menu_view(const core::AppHandle& app);

// A click on one of the view's controls: item, and for the power control the
// action the view showed with it.
struct MenuClick {
  std::string item;
  std::optional<std::string> action;
};

// Acts as the same click in the menu does, on the state the menu shows now,
// worked out once. Only an enabled control of that menu can be clicked, and
// the power control only with the action it shows now. Answers true once it
// is done, otherwise why not in one line. Blocks for seconds.
[[nodiscard]] Result<Json> desktop_menu_click(const core::AppHandle& app, const MenuClick& click);

}  // namespace korvalent::window
