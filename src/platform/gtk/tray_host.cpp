/*
 * Checks, without waiting, whether any panel can show the menu-bar item. It asks the session bus's
 * status-notifier watcher whether a host is registered. If that call fails, it checks for an X11
 * system tray that the indicator's XEmbed fallback could use. It prints one line on standard error
 * only when neither will show the item.
 */
#include "platform/gtk/tray_host.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace korvalent::platform::gtk {

namespace {

void say_not_shown(const std::string& why) {
  std::fprintf(stderr, "Korvalent menu-bar item could not be shown: %s\n", why.c_str());
}

// Without a status-notifier watcher the indicator falls back to an XEmbed
// tray icon, which shows only where such a tray runs.
bool xembed_tray_running() {
  GdkDisplay* display = gdk_display_get_default();
  // With no display, or a non-X11 one such as Wayland, an XEmbed tray cannot exist.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // The tray of screen 0 owns the selection "_NET_SYSTEM_TRAY_S0".
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                            gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

void on_host_answer(GObject* bus, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (!reply) {
    // Any failure of the call, such as no watcher on the bus or the timeout, is treated alike, so
    // the error text is not read.
    g_error_free(error);
    if (!xembed_tray_running())
      say_not_shown(
          "no status-notifier host is running on the session bus (no panel with a tray area); it appears once one "
          "starts.");
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A value that is not a boolean counts as no host registered.
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  if (!registered)
    say_not_shown("the status-notifier watcher on the session bus has no host (no panel shows tray items); it "
                  "appears once one starts.");
}

}  // namespace

void report_if_no_panel() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    say_not_shown(std::string("there is no session bus (") + error->message + ").");
    g_error_free(error);
    return;
  }
  // NO_AUTO_START keeps the call from starting a watcher through bus activation; the answer
  // arrives at on_host_answer, or an error after 5000 ms.
  g_dbus_connection_call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, on_host_answer,
                         nullptr);
  g_object_unref(bus);
}

}  // namespace korvalent::platform::gtk
