#include "platform/net/session_bus.h"

#include <gio/gio.h>

#include "platform/glib/gobject_ptr.h"

namespace korvalent::net {
namespace {

constexpr int kCallTimeoutMs = 2000;

}  // namespace

std::string application_object_path(const std::string& name) {
  std::string path = "/";
  for (char c : name) path += c == '.' ? '/' : (g_ascii_isalnum(c) || c == '_') ? c : '_';
  return path;
}

Status call_application(const std::string& name, const char* method, GVariant* parameters) {
  // Owned here whether or not the call is made.
  glib::GVariantPtr owned_parameters(g_variant_ref_sink(parameters));
  GError* error = nullptr;
  glib::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return fail(glib::error_text(error));
  glib::GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), name.c_str(), application_object_path(name).c_str(),
                                                      "org.freedesktop.Application", method, owned_parameters.get(),
                                                      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
                                                      nullptr, &error));
  if (!reply) return fail(glib::error_text(error));
  return {};
}

Status quit_application(const std::string& name) {
  GVariantBuilder parameter, platform_data;
  g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
  return call_application(name, "ActivateAction", g_variant_new("(sava{sv})", "quit", &parameter, &platform_data));
}

}  // namespace korvalent::net
