#include "platform/net/session_bus.h"

#include <gio/gio.h>

namespace korvalent::net {
namespace {

constexpr int kCallTimeoutMs = 2000;

std::string taken_error_text(GError* error) {
  std::string text = error->message;
  g_error_free(error);
  return text;
}

}  // namespace

std::string application_object_path(const std::string& name) {
  std::string path = "/";
  for (char c : name) path += c == '.' ? '/' : (g_ascii_isalnum(c) || c == '_') ? c : '_';
  return path;
}

Status call_application(const std::string& name, const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return fail(taken_error_text(error));
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), application_object_path(name).c_str(),
                                                "org.freedesktop.Application", method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!reply) return fail(taken_error_text(error));
  g_variant_unref(reply);
  return {};
}

Status quit_application(const std::string& name) {
  GVariantBuilder parameter, platform_data;
  g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE("a{sv}"));
  return call_application(name, "ActivateAction", g_variant_new("(sava{sv})", "quit", &parameter, &platform_data));
}

}  // namespace korvalent::net
