#include "platform/net/session_bus.h"

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "platform/glib/gobject_ptr.h"
#include "platform/os/thread.h"

namespace korvalent::net {
namespace {

constexpr int kCallTimeoutMs = 2000;

using Bus = glib::GObjectPtr<GDBusConnection>;

// The session bus, or why not, within the call's bound: connecting waits for
// the bus's answers, which a bus that hangs never gives. The attempt left
// behind is cancelled; it ends on its own thread.
Result<Bus> connect_session_bus() {
  std::shared_ptr<GCancellable> cancellable(g_cancellable_new(), glib::GObjectUnref());
  auto connected = os::call_within<Result<Bus>>(std::chrono::milliseconds(kCallTimeoutMs), [cancellable] {
    GError* error = nullptr;
    Bus bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable.get(), &error));
    return bus ? Result<Bus>(std::move(bus)) : Result<Bus>(fail(glib::error_text(error)));
  });
  if (connected) return std::move(*connected);
  g_cancellable_cancel(cancellable.get());
  return fail("the session bus did not answer within " + std::to_string(kCallTimeoutMs / 1000) + " seconds");
}

}  // namespace

std::string application_object_path(const std::string& name) {
  std::string path = "/";
  for (char c : name) path += c == '.' ? '/' : (g_ascii_isalnum(c) || c == '_') ? c : '_';
  return path;
}

Status call_application(const std::string& name, const char* method, GVariant* parameters) {
  // Owned here whether or not the call is made.
  glib::GVariantPtr owned_parameters(g_variant_ref_sink(parameters));
  auto bus = connect_session_bus();
  if (!bus) return fail(bus.error());
  GError* error = nullptr;
  glib::GVariantPtr reply(g_dbus_connection_call_sync(bus->get(), name.c_str(), application_object_path(name).c_str(),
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
