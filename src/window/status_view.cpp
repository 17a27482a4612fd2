#include "window/status_view.h"

#include <variant>

#include "menubar/lifecycle.h"

namespace korvalent::window {
Result<Json> desktop_menu_view(const core::AppHandle& app) {
  auto menu = menubar::shown_menu(app);
  if (!menu) return fail(menu.error());
  Json items = Json::array();
  for (const auto& entry : menu->entries) {
    if (const auto* item = std::get_if<platform::MenuItem>(&entry))
      items.push_back({{"id", item->id}, {"text", item->text}, {"enabled", item->enabled}});
  }
  return Json{{"items", std::move(items)}};
}

Result<Json> desktop_menu_click(const core::AppHandle& app, const std::string& item_id) {
  auto menu = menubar::shown_menu(app);
  if (!menu) return fail(menu.error());
  for (const auto& entry : menu->entries) {
    const auto* item = std::get_if<platform::MenuItem>(&entry);
    if (item && item->enabled && item->id == item_id) {
      menubar::handle_menu_event(app, item_id);
      return Json(true);
    }
  }
  return fail("The status view has no control " + Json(item_id).dump() + " right now.");
}

}  // namespace korvalent::window
