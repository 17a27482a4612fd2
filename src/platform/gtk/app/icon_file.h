#pragma once
// The menu-bar item's icon as a file (a PNG, or a symbolic SVG for template
// images): an indicator host is handed a file or icon name, and notices a
// change only when the name changes.
#include <filesystem>
#include <string>

#include "platform/result.h"
#include "platform/shell.h"

namespace korvalent::platform::gtk {

// $XDG_RUNTIME_DIR/korvalent-desktop, or else korvalent-desktop-<uid> in the
// temporary folder; created when missing and refused unless it is a folder
// of this user's that no one else may enter.
[[nodiscard]] Result<std::filesystem::path> icon_folder();

// Writes image under a name not used before in this process.
[[nodiscard]] Result<std::filesystem::path> write_icon_file(const std::string& tray_id, const Image& image);

// Writes image's alpha as a symbolic icon ("<name>-symbolic.svg"): panels and
// toolkits fill it with their own text colour, as macOS tints a template
// image, so it shows on light and dark panels alike. GTK-based panels (GNOME)
// recolour it as a symbolic icon, KDE Plasma through its colour-scheme
// stylesheet; a host that does neither draws it in a mid grey.
[[nodiscard]] Result<std::filesystem::path> write_symbolic_icon_file(const std::string& tray_id, const Image& image);

}  // namespace korvalent::platform::gtk
