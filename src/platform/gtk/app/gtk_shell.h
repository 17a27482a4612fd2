#pragma once
// The Linux window shell: GTK 3 windows with WebKitGTK 4.1 webviews and an
// Ayatana AppIndicator menu-bar item. This header names no toolkit type.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/shell.h"

namespace korvalent::platform {

struct GtkShellSettings {
  // What the desktop knows the windows by: their Wayland app_id and X11
  // WM_CLASS, the id of the app's desktop entry ("com.korvalent.desktop").
  std::string app_id;
  // Path inside the build's assets -> bytes, served under the shell's own
  // scheme and host.
  std::map<std::string, std::string_view> assets;
};

// Opens the display (an error text when there is none) and answers a shell
// with these settings. Call it on the thread that will run the loop.
[[nodiscard]] Result<std::unique_ptr<Shell>> make_gtk_shell(GtkShellSettings settings);

}  // namespace korvalent::platform
