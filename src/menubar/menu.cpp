#include "menubar/menu.h"

#include "menubar/model.h"
#include "platform/text/utf8.h"

namespace korvalent::menubar {
namespace {

// Menus of every toolkit carry their texts as NUL-terminated UTF-8: a text
// that cannot survive that would be cut short or dropped on screen, so the
// item is refused instead. `what` names the item in the error sentence.
Status add_item(platform::Menu& menu, platform::MenuItem item, const char* what) {
  const char* problem = nullptr;
  if (item.text.find('\0') != std::string::npos)
    problem = "the text contains a NUL character";
  else if (!text::is_valid_utf8(item.text))
    problem = "the text is not valid UTF-8";
  if (problem) return fail("Failed to build the " + std::string(what) + ": " + problem);
  menu.entries.emplace_back(std::move(item));
  return {};
}

}  // namespace

Result<platform::Menu> build_tray_menu(const TrayRender& render) {
  platform::Menu menu;
  const std::string status(agent_computer_status::status_line(render.status));
  if (auto added = add_item(menu, {.id = kStatusItemId, .text = status, .enabled = false}, "status line"); !added)
    return fail(added.error());
  if (auto added = add_item(menu, {.id = kWorkspaceItemId, .text = render.workspace_line, .enabled = false},
                            "workspace line");
      !added)
    return fail(added.error());
  menu.entries.emplace_back(platform::MenuSeparator{});
  if (auto power = power_control_text(render.status)) {
    if (auto added = add_item(menu, {.id = kPowerItemId, .text = std::string(*power)}, "connect control"); !added)
      return fail(added.error());
  }
  if (const auto& line = render.update_line) {
    if (auto added = add_item(menu, {.id = kUpdateItemId, .text = line->label, .enabled = line->enabled},
                              "update control");
        !added)
      return fail(added.error());
  }
  const std::string quit(quit_control_text(render.status));
  if (auto added = add_item(menu, {.id = kQuitItemId, .text = quit}, "quit control"); !added)
    return fail(added.error());
  return menu;
}

}  // namespace korvalent::menubar
