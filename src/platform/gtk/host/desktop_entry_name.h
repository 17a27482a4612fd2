#pragma once
// The desktop entry a window belongs to, named on X11 where GTK's own
// application windows and KDE look for it (_GTK_APPLICATION_ID,
// _KDE_NET_WM_DESKTOP_FILE), so a window manager need not guess it from
// WM_CLASS. On Wayland the app_id names it already. Kept apart: the X11
// header defines macros (Status, None) that clash with the shell's own names.
#include <gtk/gtk.h>

#include <string>

namespace korvalent::platform::gtk {

// Sets both properties once the window is realized, on an X11 display only.
void name_desktop_entry(GtkWidget* window, const std::string& app_id);

}  // namespace korvalent::platform::gtk
