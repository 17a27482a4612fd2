/*
 * Exposes the menu-bar menu to the window's page as JSON and carries out the page's clicks on it.
 * Both functions rebuild the menu from the render shown now, so the page lists and acts on the
 * same items the tray menu would. A click is accepted only for an enabled item of that menu, then
 * either quits or runs the power action.
 */
#include "window/status_view.h"

#include <algorithm>
#include <variant>

#include "menubar/lifecycle.h"
#include "menubar/menu.h"
#include "menubar/model.h"

namespace korvalent::window {
namespace {

const char* action_name(menubar::PowerAction action) { return action == menubar::PowerAction::On ? "on" : "off"; }

}  // namespace

Result<Json> desktop_menu_view(const core::AppHandle& app) {
  auto render = menubar::shown_render(app);
  if (!render) return fail(render.error());
  auto menu = menubar::build_tray_menu(*render);
  if (!menu) return fail(menu.error());
  const auto power = menubar::power_action(render->status);
  Json items = Json::array();
  for (const auto& entry : menu->entries) {
    const auto* item = std::get_if<platform::MenuItem>(&entry);
    // Separators and other non-item entries are skipped, so ids and order follow the menu's items
    // only.
    if (!item) continue;
    Json shown = {{"id", item->id}, {"text", item->text}, {"enabled", item->enabled}};
    if (item->id == menubar::kPowerItemId && power) shown["action"] = action_name(*power);
    items.push_back(std::move(shown));
  }
  return Json{{"items", std::move(items)}};
}

Result<Json> desktop_menu_click(const core::AppHandle& app, const MenuClick& click) {
  auto render = menubar::shown_render(app);
  if (!render) return fail(render.error());
  auto menu = menubar::build_tray_menu(*render);
  if (!menu) return fail(menu.error());
  // The item is JSON-dumped so the message shows it quoted and escaped.
  const std::string no_control = "The status view has no control " + Json(click.item).dump() + " right now.";
  const bool shown = std::any_of(menu->entries.begin(), menu->entries.end(), [&](const auto& entry) {
    const auto* item = std::get_if<platform::MenuItem>(&entry);
    return item && item->enabled && item->id == click.item;
  });
  if (!shown) return fail(no_control);

  if (click.item == menubar::kQuitItemId) {
    // Exit is requested before answering; the true below matters only if exit returns.
    app->shell.exit(0);
    return Json(true);
  }
  const auto power = menubar::power_action(render->status);
  if (click.item != menubar::kPowerItemId || !power) return fail(no_control);
  // A click the view sent before a refresh caught up with the state would
  // otherwise do the opposite of what its button said.
  if (click.action != action_name(*power))
    return fail("Nothing was done: this computer's status changed before the click arrived.");
  if (auto done = menubar::run_power_action(app, *power); !done) return fail(done.error());
  return Json(true);
}

}  // namespace korvalent::window
