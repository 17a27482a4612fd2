#pragma once
// A launch's activation token handed to the window it should bring forward.
#include <gtk/gtk.h>

#include <string>

namespace korvalent::platform::gtk {

// Gives the window the token, so its next present counts as the launch's own
// request: Wayland's xdg-activation token where the display is Wayland, the
// X11 startup-notification id (_NET_STARTUP_ID, with the launch's time)
// elsewhere.
void hand_over_activation_token(GtkWindow* window, const std::string& token);

}  // namespace korvalent::platform::gtk
