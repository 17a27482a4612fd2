#!/usr/bin/python3
"""Prints what the app's window shows, as the accessibility tree exposes it.

Usage: page_text.py PID [--press NAME]

Output (JSON on standard output): {"nodes": [{"role", "name", "text", "x", "y",
"width", "height"}, ...]} for every node of the process's windows that has a
name or text, in tree order, extents in screen pixels. A process that is not
(yet) on the accessibility bus gives an empty list. WebKit leaves elements that
are not displayed out of the tree, so a hidden button is simply absent.
With --press, the push button named NAME is then pressed through its own
action, as a screen reader does (where no pointer can be moved, as on
Wayland); no such button fails the call.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Replaces embedded objects in a container's text; it is not text of its own.
OBJECT_REPLACEMENT = "\ufffc"


def node_text(accessible):
    if "Text" not in accessible.get_interfaces():
        return ""
    count = Atspi.Text.get_character_count(accessible)
    return Atspi.Text.get_text(accessible, 0, count).replace(OBJECT_REPLACEMENT, "").strip()


def node_extents(accessible):
    if "Component" not in accessible.get_interfaces():
        return None
    box = Atspi.Component.get_extents(accessible, Atspi.CoordType.SCREEN)
    return {"x": box.x, "y": box.y, "width": box.width, "height": box.height}


def collect(accessible, nodes, buttons):
    name = (accessible.get_name() or "").strip()
    text = node_text(accessible)
    if name or text:
        node = {"role": accessible.get_role_name(), "name": name, "text": text}
        node.update(node_extents(accessible) or {})
        nodes.append(node)
        if node["role"] == "push button":
            buttons[name] = accessible
    for index in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(index)
        if child is not None:
            collect(child, nodes, buttons)


def press(button, name):
    if button is None or "Action" not in button.get_interfaces():
        sys.exit(f"page_text.py: no button named {name!r} to press")
    names = [Atspi.Action.get_action_name(button, i) for i in range(Atspi.Action.get_n_actions(button))]
    chosen = next((names.index(n) for n in ("press", "click", "activate") if n in names), 0)
    if not Atspi.Action.do_action(button, chosen):
        sys.exit(f"page_text.py: the button {name!r} refused its action {names[chosen]!r}")


def main():
    pid = int(sys.argv[1])
    Atspi.init()
    desktop = Atspi.get_desktop(0)
    nodes = []
    buttons = {}
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is None:
            continue
        try:
            if application.get_process_id() != pid:
                continue
        except GLib.Error:
            continue  # an application that left the bus meanwhile
        collect(application, nodes, buttons)
    if len(sys.argv) == 4 and sys.argv[2] == "--press":
        press(buttons.get(sys.argv[3]), sys.argv[3])
    json.dump({"nodes": nodes}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
