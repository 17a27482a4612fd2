#include "platform/gtk/host/desktop_entry_name.h"

#include <gdk/gdkx.h>

namespace korvalent::platform::gtk {

namespace {

// The properties go on the X window, which exists once GTK realizes it.
void on_realize(GtkWidget* widget, gpointer app_id) {
  GdkWindow* native = gtk_widget_get_window(widget);
  if (!native || !GDK_IS_X11_WINDOW(native)) return;
  const char* name = static_cast<const std::string*>(app_id)->c_str();
  gdk_x11_window_set_utf8_property(native, "_GTK_APPLICATION_ID", name);
  gdk_x11_window_set_utf8_property(native, "_KDE_NET_WM_DESKTOP_FILE", name);
}

}  // namespace

void name_desktop_entry(GtkWidget* window, const std::string& app_id) {
  g_signal_connect_data(
      window, "realize", G_CALLBACK(on_realize), new std::string(app_id),
      [](gpointer id, GClosure*) { delete static_cast<std::string*>(id); }, GConnectFlags{});
}

}  // namespace korvalent::platform::gtk
