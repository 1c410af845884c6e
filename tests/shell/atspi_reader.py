#!/usr/bin/env python3
# Reads one application's window over the desktop's accessibility bus, as a
# screen reader does: each change of focus and each notification that shows
# as it happens, and on "dump" every object with its depth, role, name,
# description and states, and a text's content. One JSON object a line on standard output.
import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# The text calls Orca 43 makes are deprecated in this libatspi; their
# warnings are no part of what a reader hears.
warnings.filterwarnings("ignore", category=DeprecationWarning)

pid = int(sys.argv[1])
STATES = {
    "focused": Atspi.StateType.FOCUSED,
    "checked": Atspi.StateType.CHECKED,
    "checkable": Atspi.StateType.CHECKABLE,
    "enabled": Atspi.StateType.ENABLED,
    "sensitive": Atspi.StateType.SENSITIVE,
    "showing": Atspi.StateType.SHOWING,
    "selected": Atspi.StateType.SELECTED,
}


def application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


# The role of each object met, by its path: a screen reader keeps what it
# learnt of an object, and still knows it when the object has gone.
known_roles = {}


def describe(obj):
    states = obj.get_state_set()
    known_roles[obj.path] = obj.get_role()
    node = {
        "role": obj.get_role_name() or "",
        "name": obj.get_name() or "",
        "description": obj.get_description() or "",
    }
    for key, state in STATES.items():
        node[key] = bool(states.contains(state))
    # What a field holds, and its line at the caret as Orca 43 asks for it
    # (Qt 6.4's bridge does not answer the newer GetStringAtOffset).
    if obj.get_text_iface() is not None:
        try:
            node["text"] = Atspi.Text.get_text(obj, 0, Atspi.Text.get_character_count(obj)) or ""
            caret = Atspi.Text.get_caret_offset(obj)
            line = Atspi.Text.get_text_at_offset(obj, caret, Atspi.TextBoundaryType.LINE_START)
            node["line"] = line.content or ""
        except GLib.Error:
            pass
    return node


def walk(obj, out, depth=0):
    if obj is None or depth > 60:
        return
    node = describe(obj)
    node["depth"] = depth
    out.append(node)
    for i in range(obj.get_child_count()):
        walk(obj.get_child_at_index(i), out, depth + 1)


def say(value):
    print(json.dumps(value), flush=True)


def on_focus(event):
    if event.detail1 != 1 or event.source is None:
        return
    try:
        if event.source.get_process_id() != pid:
            return
    except GLib.Error:
        return
    node = describe(event.source)
    # The named objects it is in, nearest first: a reader says those it
    # enters (a list's heading, a dialog's title).
    # The dialogs among them, a nameless one too: a reader says each.
    within = []
    dialogs = []
    parent = event.source.get_parent()
    while parent is not None and len(within) < 12:
        try:
            if parent.get_role() == Atspi.Role.APPLICATION:
                break
            if parent.get_name():
                within.append(parent.get_name())
            if parent.get_role() == Atspi.Role.DIALOG:
                dialogs.append(parent.get_name() or "")
            parent = parent.get_parent()
        except GLib.Error:
            break
    node["within"] = within
    node["dialogs"] = dialogs
    say({"focus": node})


def on_showing(event):
    if event.detail1 != 1 or event.source is None:
        return
    try:
        if event.source.get_process_id() != pid:
            return
        role = event.source.get_role()
    except GLib.Error:
        role = known_roles.get(event.source.path)
    if role != Atspi.Role.NOTIFICATION:
        return
    # Gone by the time it is asked: a reader still says its role.
    try:
        node = describe(event.source)
    except GLib.Error:
        node = {"role": "notification", "name": "", "gone": True}
    say({"notification": node})


listener = Atspi.EventListener.new(on_focus)
listener.register("object:state-changed:focused")
shown = Atspi.EventListener.new(on_showing)
shown.register("object:state-changed:showing")
loop = GLib.MainLoop()


def on_command(source, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    command = line.strip()
    if command == "ready":
        say({"ready": application() is not None})
    elif command == "dump":
        out = []
        walk(application(), out)
        say({"dump": out})
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
loop.run()
