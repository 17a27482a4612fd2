#include "platform/gtk/app/app_name.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "platform/gtk/guarded_call.h"
#include "platform/net/session_bus.h"
#include "platform/os/environment.h"

namespace korvalent::platform::gtk {

namespace {

constexpr const char* kInterface = "org.freedesktop.Application";

// Activate, and the one action "quit" (--uninstall --purge asks for it); the
// other copy never hands over files.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";
constexpr const char* kQuitAction = "quit";

// The launch's token travels under the keys GApplication uses: Wayland's
// activation token and X11's startup-notification id.
constexpr const char* kActivationTokenKey = "activation-token";
constexpr const char* kStartupIdKey = "desktop-startup-id";

std::string environment_text(const char* variable) { return os::env(variable).value_or(""); }

// The asking launch's token out of Activate's platform data: Wayland's when
// it came with one, else X11's.
std::string activation_token_of(GVariant* parameters) {
  glib::GVariantPtr platform_data(g_variant_get_child_value(parameters, 0));
  for (const char* key : {kActivationTokenKey, kStartupIdKey}) {
    const gchar* value = nullptr;
    if (g_variant_lookup(platform_data.get(), key, "&s", &value) && value && *value) return value;
  }
  return "";
}

}  // namespace

LaunchTokens LaunchTokens::from_environment() {
  return {.activation_token = environment_text("XDG_ACTIVATION_TOKEN"),
          .startup_id = environment_text("DESKTOP_STARTUP_ID")};
}

AppName::AppName(const std::string& name, Shell::ActivateFn on_activate, std::function<void()> on_quit)
    : name_(name), on_activate_(std::move(on_activate)), on_quit_(std::move(on_quit)) {
  owner_id_ = g_bus_own_name(G_BUS_TYPE_SESSION, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus_acquired,
                             nullptr, on_name_lost, this, nullptr);
}

AppName::~AppName() {
  if (registration_id_ && bus_) g_dbus_connection_unregister_object(bus_.get(), registration_id_);
  g_bus_unown_name(owner_id_);
}

void AppName::on_bus_acquired(GDBusConnection* bus, const gchar*, gpointer self) {
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  auto* owner = static_cast<AppName*>(self);
  std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node(
      g_dbus_node_info_new_for_xml(kIntrospection, nullptr), g_dbus_node_info_unref);
  owner->bus_.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  owner->registration_id_ = g_dbus_connection_register_object(
      bus, net::application_object_path(owner->name_).c_str(),
      g_dbus_node_info_lookup_interface(node.get(), kInterface), &vtable, owner, nullptr, nullptr);
}

void AppName::on_name_lost(GDBusConnection* bus, const gchar* name, gpointer) {
  // Without any bus the menu-bar item says so; a name held by someone else is
  // worth its own line, as a later launch cannot reach this copy then.
  if (bus)
    std::fprintf(stderr, "Korvalent could not own the name %s on the session bus; a second launch cannot bring this copy forward.\n",
                 name);
}

void AppName::on_method_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  if (g_strcmp0(method, "ActivateAction") == 0) {
    const gchar* action = nullptr;
    g_variant_get_child(parameters, 0, "&s", &action);
    if (g_strcmp0(action, kQuitAction) != 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No such action %s",
                                            action);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The answer goes out from the bus's own thread: sent before this copy
    // leaves, or the asker hears "no reply" from a copy that did quit.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    if (auto handler = static_cast<AppName*>(self)->on_quit_) call_guarded("app quit", handler);
    return;
  }
  if (g_strcmp0(method, "Activate") != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No such method %s",
                                          method);
    return;
  }
  // Answer first: the caller is a copy about to leave, and raising a window
  // must not keep it waiting.
  const std::string token = activation_token_of(parameters);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (auto handler = static_cast<AppName*>(self)->on_activate_)
    call_guarded("app activation", [&] { handler(token); });
}

Status AppName::activate(const std::string& name, const LaunchTokens& own) {
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [key, token] :
       {std::pair{kActivationTokenKey, &own.activation_token}, std::pair{kStartupIdKey, &own.startup_id}}) {
    if (!token->empty()) g_variant_builder_add(&platform_data, "{sv}", key, g_variant_new_string(token->c_str()));
  }
  return net::call_application(name, "Activate", g_variant_new("(a{sv})", &platform_data));
}

}  // namespace korvalent::platform::gtk
