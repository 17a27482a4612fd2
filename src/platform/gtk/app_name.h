#pragma once
// The app's well-known name on the session bus, with the standard
// org.freedesktop.Application interface: the running copy owns it, a later
// copy calls its Activate to bring it forward, and --uninstall --purge its
// ActivateAction("quit").
#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/result.h"

namespace korvalent::platform::gtk {

class AppName {
 public:
  // Asks the bus for the name and serves Activate and the quit action on it
  // once granted; on_activate and on_quit run on the loop thread.
  AppName(const std::string& name, std::function<void()> on_activate, std::function<void()> on_quit);
  ~AppName();
  AppName(const AppName&) = delete;
  AppName& operator=(const AppName&) = delete;

  // Calls Activate on the copy that owns name; its error text when no copy
  // answers within a short bound.
  [[nodiscard]] static Status activate(const std::string& name);

 private:
  static void on_bus_acquired(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_name_lost(GDBusConnection* bus, const gchar* name, gpointer self);
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant*, GDBusMethodInvocation* invocation, gpointer self);

  std::string name_;
  std::function<void()> on_activate_;
  std::function<void()> on_quit_;
  guint owner_id_ = 0;
  guint registration_id_ = 0;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace korvalent::platform::gtk
