/*
 * Plays the part of a desktop panel on the session bus. It reads properties of this process's
 * StatusNotifierItem, or of another connection's, fetches the top level of its dbusmenu, and sends
 * clicks to it. Every query goes through call, which returns nullptr on any failure, so callers
 * treat null as not there yet. exported_menu retries until the item answers, while item_owner
 * finds which of a process's connections serves the item.
 */
#include "dbus_menu.h"

#include <gio/gio.h>

#include <chrono>
#include <thread>

namespace korvalent::gui_testing {

namespace {

// Object paths allow only letters, digits and "_"; the indicator writes every
// other character of its id as "_".
std::string item_path(const std::string& tray_id) {
  // For example, "com.korvalent.desktop" becomes "com_korvalent_desktop".
  std::string element = tray_id;
  for (char& c : element)
    if (!g_ascii_isalnum(c) && c != '_') c = '_';
  return "/org/ayatana/NotificationItem/" + element;
}

// Calls a method on owner, or on this process's own connection when owner is
// empty, through the bus; the owner's loop answers it (for this process the
// shell's loop on the main thread).
GVariant* call(const std::string& owner, const std::string& path, const char* interface, const char* method,
               GVariant* args, const char* reply_type, int timeout_ms = 10000) {
  // The shared session connection is fetched with its own reference, which is dropped after the
  // call. The call's error is discarded, so a missing name, object or method and a timeout all
  // give nullptr.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return nullptr;
  const char* destination = owner.empty() ? g_dbus_connection_get_unique_name(bus) : owner.c_str();
  GVariant* reply = g_dbus_connection_call_sync(bus, destination, path.c_str(), interface, method, args,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                timeout_ms, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

// Reads one StatusNotifierItem property through Properties.Get and unwraps the (v) reply. The
// caller owns the inner value, or gets nullptr when the call failed.
GVariant* property(const std::string& tray_id, const char* name, const std::string& owner = "",
                   int timeout_ms = 10000) {
  GVariant* reply = call(owner, item_path(tray_id), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)", timeout_ms);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::optional<std::string> menu_path(const std::string& tray_id, const std::string& owner) {
  GVariant* value = property(tray_id, "Menu", owner);
  if (!value) return std::nullopt;
  // Menu holds an object path, which g_variant_get_string also reads.
  std::string path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return path;
}

GVariant* menu_layout(const std::string& tray_id, const std::string& owner) {
  auto path = menu_path(tray_id, owner);
  if (!path) return nullptr;
  const char* no_properties[] = {nullptr};
  // Asks for parent 0 (the root) to depth 1, which gives the root and its direct children; the
  // empty property list asks for every property.
  return call(owner, *path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, 1, no_properties),
              "(u(ia{sv}av))");
}

}  // namespace

// Polls every 50 ms for up to 20 s. In the (u(ia{sv}av)) reply, child 1 is the root and the root's
// child 2 holds its children, each boxed in a variant as (ia{sv}av). Only id and three properties
// are read: a missing label stays empty, a missing enabled stays true, and only type "separator"
// sets separator. Grandchildren are not read.
std::optional<std::vector<ExportedItem>> exported_menu(const std::string& tray_id, const std::string& owner) {
  // The item and its menu are exported once the indicator's bus connection is
  // up, a moment after it was created (and an earlier test's indicator may
  // still be leaving); ask again until both answer, with a generous deadline.
  GVariant* reply = nullptr;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(reply = menu_layout(tray_id, owner)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!reply) return std::nullopt;
  GVariant* root = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<ExportedItem> items;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    ExportedItem item;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &item.id);
    properties = g_variant_get_child_value(child, 1);
    const char* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text)) item.label = text;
    gboolean enabled = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &enabled)) item.enabled = enabled;
    const char* type = nullptr;
    if (g_variant_lookup(properties, "type", "&s", &type)) item.separator = std::string(type) == "separator";
    items.push_back(item);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return items;
}

// Sends Event with the item id, "clicked", int32 0 as data and timestamp 0. Returns true only when
// the call got its empty reply.
bool click_exported_item(const std::string& tray_id, int item, const std::string& owner) {
  auto path = menu_path(tray_id, owner);
  if (!path) return false;
  GVariant* reply = call(owner, *path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", item, "clicked", g_variant_new_int32(0), 0u), "()");
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Lists every bus name, but only unique names (those starting with ":") can belong to a process.
// Each one is matched by pid through the bus daemon, and for a matching pid the item's Id property
// is asked for; the first connection that answers is returned.
std::optional<std::string> item_owner(uint32_t pid, const std::string& tray_id) {
  GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                         nullptr, "(as)");
  if (!names) return std::nullopt;
  std::optional<std::string> found;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  while (!found && g_variant_iter_next(iter, "&s", &name)) {
    if (name[0] != ':') continue;
    GVariant* owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
    if (!owner) continue;  // the connection closed meanwhile
    uint32_t owner_pid = 0;
    g_variant_get(owner, "(u)", &owner_pid);
    g_variant_unref(owner);
    if (owner_pid != pid) continue;
    // A connection that serves no objects may never answer: a short wait.
    if (GVariant* id = property(tray_id, "Id", name, 2000)) {
      g_variant_unref(id);
      found = name;
    }
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return found;
}

// Nothing is returned when the property read fails.
std::optional<std::string> exported_icon_theme_path(const std::string& tray_id) {
  GVariant* path = property(tray_id, "IconThemePath");
  if (!path) return std::nullopt;
  std::string text = g_variant_get_string(path, nullptr);
  g_variant_unref(path);
  return text;
}

// A result comes back only when both properties were read, and each one read is released either
// way.
std::optional<std::pair<std::string, std::string>> exported_title_and_icon(const std::string& tray_id) {
  GVariant* title = property(tray_id, "Title");
  GVariant* icon = property(tray_id, "IconName");
  std::optional<std::pair<std::string, std::string>> facts;
  if (title && icon)
    facts.emplace(g_variant_get_string(title, nullptr), g_variant_get_string(icon, nullptr));
  if (title) g_variant_unref(title);
  if (icon) g_variant_unref(icon);
  return facts;
}

}  // namespace korvalent::gui_testing
