#pragma once
// The menu-bar item's icon as a PNG file: an indicator host is handed a file
// name, and notices a change only when the name changes.
#include <filesystem>
#include <string>

#include "platform/result.h"
#include "platform/shell.h"

namespace korvalent::platform::gtk {

// $XDG_RUNTIME_DIR/korvalent-desktop, or else korvalent-desktop-<uid> in the
// temporary folder; created when missing and refused unless it is a folder
// of this user's that no one else may enter.
Result<std::filesystem::path> icon_folder();

// Writes image under a name not used before in this process.
Result<std::filesystem::path> write_icon_file(const std::string& tray_id, const Image& image);

}  // namespace korvalent::platform::gtk
