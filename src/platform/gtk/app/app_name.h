#pragma once
// The app's well-known name on the session bus, with the standard
// org.freedesktop.Application interface: the running copy owns it, a later
// copy calls its Activate to bring it forward, and --uninstall --purge its
// ActivateAction("quit").
#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/glib/gobject_ptr.h"
#include "platform/result.h"
#include "platform/shell.h"

namespace korvalent::platform::gtk {

// What the launcher handed this process to let its window come forward:
// Wayland's activation token and X11's startup-notification id. Read before
// GTK starts, as GTK takes both out of the environment.
struct LaunchTokens {
  std::string activation_token;
  std::string startup_id;
  static LaunchTokens from_environment();
};

class AppName {
 public:
  // Asks the bus for the name and serves Activate and the quit action on it
  // once granted; both run on the loop thread, on_activate with the caller's
  // activation token.
  AppName(const std::string& name, Shell::ActivateFn on_activate, std::function<void()> on_quit);
  ~AppName();
  AppName(const AppName&) = delete;
  AppName& operator=(const AppName&) = delete;

  // Calls Activate on the copy that owns name, handing on this launch's
  // activation token; its error text when no copy answers within a short
  // bound.
  [[nodiscard]] static Status activate(const std::string& name, const LaunchTokens& own);

 private:
  static void on_bus_acquired(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_name_lost(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant*, GDBusMethodInvocation* invocation, gpointer self);

  std::string name_;
  Shell::ActivateFn on_activate_;
  std::function<void()> on_quit_;
  guint owner_id_ = 0;
  guint registration_id_ = 0;
  glib::GObjectPtr<GDBusConnection> bus_;
};

}  // namespace korvalent::platform::gtk
