#pragma once
// The menu-bar item as a desktop panel reaches it: the StatusNotifierItem of
// this process on the session bus and its exported menu (com.canonical.dbusmenu).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvalent::gui_testing {

struct ExportedItem {
  int id = 0;  // the menu's own number for the item
  std::string label;
  bool enabled = true;
  bool separator = false;
  bool operator==(const ExportedItem&) const = default;
};

// The top level of the menu of the item with this id; nothing when the item
// is not on the bus. The item is this process's own, or the one served on the
// bus connection named owner.
std::optional<std::vector<ExportedItem>> exported_menu(const std::string& tray_id, const std::string& owner = "");

// What a panel sends when the user clicks the item.
bool click_exported_item(const std::string& tray_id, int item, const std::string& owner = "");

// The session-bus connection on which process pid serves the item with this
// id (GTK opens more than one); nothing while it serves none.
std::optional<std::string> item_owner(uint32_t pid, const std::string& tray_id);

// The folder in which panels look the item's icon name up.
std::optional<std::string> exported_icon_theme_path(const std::string& tray_id);

// The title and icon name the item shows to panels.
std::optional<std::pair<std::string, std::string>> exported_title_and_icon(const std::string& tray_id);

}  // namespace korvalent::gui_testing
