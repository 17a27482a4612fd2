/*
 * Asks the X server for its current time through a realized X11 window, and gives GDK_CURRENT_TIME
 * otherwise.
 */
#include "platform/gtk/host/server_time.h"

#include <gdk/gdkx.h>

namespace korvalent::platform::gtk {

guint32 display_server_time(GtkWidget* widget) {
  GdkWindow* native = gtk_widget_get_window(widget);
  if (!native || !GDK_IS_X11_WINDOW(native)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(native);
}

}  // namespace korvalent::platform::gtk
