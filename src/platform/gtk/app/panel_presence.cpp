/*
 * Tells whether a panel can show the menu-bar item, in two ways. report_if_no_panel sends one
 * query for the watcher's IsStatusNotifierHostRegistered property and prints a reason when it
 * finds neither a registered host nor an X11 system tray. PanelPresence follows the watcher's bus
 * name instead. When the name appears it subscribes to the watcher's signals and asks again on
 * each host change, caching the answer; when the name vanishes it drops the subscription, any
 * pending query and the cached answer. present() reads that cache and checks the X11 tray
 * directly.
 */
#include "platform/gtk/app/panel_presence.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "platform/glib/gobject_ptr.h"

namespace korvalent::platform::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

void say_not_shown(const std::string& why) {
  std::fprintf(stderr, "Korvalent menu-bar item could not be shown: %s\n", why.c_str());
}

// Without a status-notifier watcher the indicator falls back to an XEmbed
// tray icon, which shows only where such a tray runs.
bool xembed_tray_running() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  // A tray manager owns a selection named per screen, so screen 0 gives _NET_SYSTEM_TRAY_S0; an
  // owner other than None means a tray runs.
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                            gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

// Whether the watcher's answer says a host is registered.
bool says_registered(GVariant* reply) {
  GVariant* boxed = nullptr;
  // The Get reply is a tuple holding one variant. The unboxed value is owned by the pointer, so it
  // is released on every path, and a value that is not a boolean counts as no host.
  g_variant_get(reply, "(v)", &boxed);
  glib::GVariantPtr value(boxed);
  return g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
}

void on_host_answer(GObject* bus, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  glib::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
  glib::GErrorPtr owned_error(error);
  // No reply means the call failed, for instance because nobody owns the watcher name (auto-start
  // is off) or because 5000 ms passed without an answer.
  if (!reply) {
    if (!xembed_tray_running())
      say_not_shown(
          "no status-notifier host is running on the session bus (no panel with a tray area); it appears once one "
          "starts.");
    return;
  }
  if (!says_registered(reply.get()))
    say_not_shown("the status-notifier watcher on the session bus has no host (no panel shows tray items); it "
                  "appears once one starts.");
}

}  // namespace

void report_if_no_panel() {
  GError* error = nullptr;
  glib::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return say_not_shown("there is no session bus (" + glib::error_text(error) + ").");
  // The call has no cancellable and no user data: on_host_answer only prints, so it touches
  // nothing that could be destroyed before it runs.
  g_dbus_connection_call(bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, on_host_answer,
                         nullptr);
}

PanelPresence::PanelPresence() {
  // this is the user data, with no destroy notify; it is handed to the callbacks until
  // g_bus_unwatch_name runs in the destructor.
  watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                               on_vanished, this, nullptr);
}

PanelPresence::~PanelPresence() {
  stop_following();
  g_bus_unwatch_name(watch_id_);
}

bool PanelPresence::present() const { return host_registered_ || xembed_tray_running(); }

void PanelPresence::on_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer self) {
  auto* me = static_cast<PanelPresence*>(self);
  // Earlier subscriptions and queries are dropped first, so at most one of each carries this
  // pointer.
  me->stop_following();
  me->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  // Hosts come and go while the watcher stays; each change is asked afresh.
  me->signal_id_ = g_dbus_connection_signal_subscribe(bus, owner, kWatcherName, nullptr, kWatcherPath, nullptr,
                                                      G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, me, nullptr);
  me->ask(bus);
}

void PanelPresence::on_vanished(GDBusConnection*, const gchar*, gpointer self) {
  auto* me = static_cast<PanelPresence*>(self);
  me->stop_following();
  me->host_registered_ = false;
}

void PanelPresence::on_watcher_signal(GDBusConnection* bus, const gchar*, const gchar*, const gchar*,
                                      const gchar* signal, GVariant*, gpointer self) {
  // Only signals whose names begin with StatusNotifierHost lead to a new query; all others are
  // ignored.
  if (g_str_has_prefix(signal, "StatusNotifierHost")) static_cast<PanelPresence*>(self)->ask(bus);
}

void PanelPresence::ask(GDBusConnection* bus) {
  // Only the latest question counts.
  if (asking_) g_cancellable_cancel(asking_.get());
  // Cancelling the earlier call ends it with a cancelled error, which on_answer ignores.
  asking_.reset(g_cancellable_new());
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, asking_.get(), on_answer,
                         this);
}

void PanelPresence::on_answer(GObject* bus, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  glib::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
  glib::GErrorPtr owned_error(error);
  // A cancelled question belongs to a PanelPresence that may be gone.
  if (g_error_matches(owned_error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  // Any other failure, a timeout for one, counts as no host registered.
  static_cast<PanelPresence*>(self)->host_registered_ = reply && says_registered(reply.get());
}

void PanelPresence::stop_following() {
  if (asking_) g_cancellable_cancel(asking_.get());
  asking_.reset();
  if (signal_id_ && bus_) g_dbus_connection_signal_unsubscribe(bus_.get(), signal_id_);
  signal_id_ = 0;
  bus_.reset();
}

}  // namespace korvalent::platform::gtk
