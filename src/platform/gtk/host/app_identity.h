#pragma once
// The host's windows as the desktop knows them: the app id as their Wayland
// app_id and X11 WM_CLASS, so a dock or window switcher groups them with the
// launcher entry of that name, and the app's icon on each of them.
#include <string>

#include "platform/result.h"

namespace korvalent::platform::gtk {

// The app id named by the host's one argument, --app-id=ID.
[[nodiscard]] Result<std::string> app_id_argument(int argc, char** argv);

// Before GTK opens its display: GDK takes the app_id, and WM_CLASS's
// instance part, from the program name.
void take_app_id(const std::string& app_id);

// Once the display is open, before the first window: WM_CLASS's class part,
// and the app's icon as every window's own (_NET_WM_ICON on X11; on Wayland
// the desktop finds it through the app_id's desktop entry).
[[nodiscard]] Status show_app_identity(const std::string& app_id);

}  // namespace korvalent::platform::gtk
