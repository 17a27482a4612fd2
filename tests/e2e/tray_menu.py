#!/usr/bin/python3
"""Prints the menu-bar item of a process as a desktop panel sees it on the session bus.

Usage: tray_menu.py PID [--click LABEL]

Output (JSON on standard output): {"items": [{"id", "title", "menu": [{"label",
"enabled", "separator"}, ...]}, ...]}, one entry per StatusNotifierItem the
process exports under /org/ayatana/NotificationItem, its menu read through
com.canonical.dbusmenu GetLayout (top level only). No item yet gives an empty list.
With --click, the top-level entry labelled LABEL is then clicked, as a panel
does (com.canonical.dbusmenu Event "clicked"); no such entry fails the call.
"""
import json
import sys

from gi.repository import Gio, GLib

ITEM_ROOT = "/org/ayatana/NotificationItem"
# A connection of the process that serves no objects (GTK opens more than one)
# never answers; each call is bounded so the next connection gets its turn.
CALL_TIMEOUT_MS = 2000


def call(bus, name, path, interface, method, args, reply_type):
    reply = bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply_type),
                          Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
    return reply.unpack()


def connections_of(bus, pid):
    (names,) = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "ListNames", None, "(as)")
    for name in names:
        if not name.startswith(":"):
            continue
        try:
            (owner,) = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), "(u)")
        except GLib.Error:
            continue  # the connection closed meanwhile
        if owner == pid:
            yield name


def menu_entries(bus, name, menu_path):
    _, (_, _, children) = call(bus, name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, 1, [])), "(u(ia{sv}av))")
    entries = []
    for child in children:
        entry_id, properties, _ = child
        entries.append({
            "entry": entry_id,
            "label": properties.get("label", ""),
            "enabled": properties.get("enabled", True),
            "separator": properties.get("type") == "separator",
        })
    return entries


def items_of(bus, name):
    try:
        (xml,) = call(bus, name, ITEM_ROOT, "org.freedesktop.DBus.Introspectable", "Introspect", None, "(s)")
    except GLib.Error:
        return []
    items = []
    for node in Gio.DBusNodeInfo.new_for_xml(xml).nodes:
        path = f"{ITEM_ROOT}/{node.path}"
        (properties,) = call(bus, name, path, "org.freedesktop.DBus.Properties", "GetAll",
                             GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
        menu_path = properties.get("Menu")
        items.append({
            "bus_name": name,
            "menu_path": menu_path,
            "id": properties.get("Id", ""),
            "title": properties.get("Title", ""),
            "menu": menu_entries(bus, name, menu_path) if menu_path else [],
        })
    return items


def click(bus, items, label):
    for item in items:
        for entry in item["menu"]:
            if entry["label"] == label and not entry["separator"]:
                call(bus, item["bus_name"], item["menu_path"], "com.canonical.dbusmenu", "Event",
                     GLib.Variant("(isvu)", (entry["entry"], "clicked", GLib.Variant("i", 0), 0)), "()")
                return
    sys.exit(f"tray_menu.py: no menu entry labelled {label!r}")


def main():
    pid = int(sys.argv[1])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    items = []
    for name in connections_of(bus, pid):
        items.extend(items_of(bus, name))
    if len(sys.argv) == 4 and sys.argv[2] == "--click":
        click(bus, items, sys.argv[3])
    json.dump({"items": items}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
