#pragma once
// Whether any panel can show the menu-bar item: a status-notifier host on the
// session bus, or else an XEmbed tray for the indicator's own fallback.
#include <gio/gio.h>

#include "platform/glib/gobject_ptr.h"

namespace korvalent::platform::gtk {

// Writes one line on standard error, once the answer is in, when no panel
// can show the item and why. The app goes on either way: the indicator shows
// itself as soon as a panel starts.
void report_if_no_panel();

// Follows the session bus's status-notifier watcher for as long as it lives,
// so the question whether a panel shows the item is answered at once, on the
// loop thread, without a call on the bus.
class PanelPresence {
 public:
  PanelPresence();
  ~PanelPresence();
  PanelPresence(const PanelPresence&) = delete;
  PanelPresence& operator=(const PanelPresence&) = delete;

  // A host registered with the watcher, or an XEmbed tray on this display.
  bool present() const;

 private:
  static void on_appeared(GDBusConnection* bus, const gchar* name, const gchar* owner, gpointer self);
  static void on_vanished(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer self);
  static void on_answer(GObject* bus, GAsyncResult* result, gpointer self);
  void ask(GDBusConnection* bus);
  void stop_following();

  guint watch_id_ = 0;
  guint signal_id_ = 0;
  glib::GObjectPtr<GDBusConnection> bus_;
  glib::GObjectPtr<GCancellable> asking_;
  bool host_registered_ = false;
};

}  // namespace korvalent::platform::gtk
