#!/usr/bin/python3
"""A desktop panel's tray area, as GTK-based panels draw it, on a light and a dark panel.

Usage: status_panel.py

Owns org.kde.StatusNotifierWatcher on the session bus and registers itself as
its host, so indicators register their items with it. For the last item that
registered it shows two panel windows, "Korvalent light panel" and
"Korvalent dark panel", each holding the item's icon at panel size: an icon
name is looked up in the item's IconThemePath like a themed icon, and a
symbolic one is drawn in the panel's text colour; an absolute path is loaded
as the file it names. Each window's title ends in ": <IconName>" once that
icon is drawn, so a test can wait for a given icon.
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GdkPixbuf, Gio, GLib, Gtk  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
ICON_SIZE = 22
PANELS = {  # title: (background, text colour)
    "Korvalent light panel": ("#ececec", "#1e1e1e"),
    "Korvalent dark panel": ("#242424", "#f2f2f2"),
}
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


class Panel:
    def __init__(self, title, background, text):
        self.title = title
        self.text = Gdk.RGBA()
        self.text.parse(text)
        self.window = Gtk.Window(title=title)
        self.window.set_default_size(120, 32)
        self.window.set_resizable(False)
        css = Gtk.CssProvider()
        css.load_from_data(("window { background: %s; }" % background).encode())
        self.window.get_style_context().add_provider(css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
        self.image = Gtk.Image()
        self.window.add(self.image)
        self.window.show_all()

    def show(self, icon_name, theme_path):
        if os.path.isabs(icon_name):
            pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(icon_name, ICON_SIZE, ICON_SIZE)
        else:
            theme = Gtk.IconTheme.new()
            theme.set_search_path([theme_path] if theme_path else [])
            info = theme.lookup_icon(icon_name, ICON_SIZE, Gtk.IconLookupFlags.FORCE_SIZE)
            if info is None:
                print("status_panel: no icon %r in %r" % (icon_name, theme_path), file=sys.stderr)
                return
            if info.is_symbolic():
                pixbuf, _ = info.load_symbolic(self.text, None, None, None)
            else:
                pixbuf = info.load_icon()
        self.image.set_from_pixbuf(pixbuf)
        self.window.set_title("%s: %s" % (self.title, os.path.basename(icon_name)))


class Watcher:
    def __init__(self, bus):
        self.bus = bus
        self.items = []
        self.panels = [Panel(title, *colours) for title, colours in PANELS.items()]
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self.on_call, self.on_property, None)

    def on_call(self, bus, sender, path, interface, method, args, invocation):
        if method == "RegisterStatusNotifierItem":
            (service,) = args.unpack()
            # Indicators pass their object path and are reached at the sender.
            name, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            self.items.append(name + item_path)
            invocation.return_value(None)
            bus.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                            GLib.Variant("(s)", (name + item_path,)))
            bus.signal_subscribe(name, ITEM, "NewIcon", item_path, None, Gio.DBusSignalFlags.NONE,
                                 lambda *_: self.refresh(name, item_path))
            self.refresh(name, item_path)
        else:
            invocation.return_value(None)

    def on_property(self, bus, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def refresh(self, name, item_path):
        def got(bus, result):
            try:
                (props,) = bus.call_finish(result).unpack()
            except GLib.Error as error:
                print("status_panel: %s" % error.message, file=sys.stderr)
                return
            for panel in self.panels:
                panel.show(props.get("IconName", ""), props.get("IconThemePath", ""))

        self.bus.call(name, item_path, "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ITEM,)),
                      GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 5000, None, got)


def main():
    state = {}

    # The watcher's object is served before its name is taken: an indicator
    # registers as soon as it sees the name.
    def connected(bus, name):
        state["watcher"] = Watcher(bus)

    def acquired(bus, name):
        print("status_panel: ready", flush=True)

    def lost(bus, name):
        print("status_panel: could not own %s" % WATCHER, file=sys.stderr)
        Gtk.main_quit()

    Gio.bus_own_name(Gio.BusType.SESSION, WATCHER, Gio.BusNameOwnerFlags.NONE, connected, acquired, lost)
    Gtk.main()


if __name__ == "__main__":
    main()
