#pragma once
// The display server's current time, for requests made outside any user
// event. Kept apart: the X11 header defines macros (Status, None) that clash
// with the shell's own names.
#include <gtk/gtk.h>

namespace korvalent::platform::gtk {

// The X server's time now for a realized widget on X11; GDK_CURRENT_TIME
// elsewhere.
guint32 display_server_time(GtkWidget* widget);

}  // namespace korvalent::platform::gtk
