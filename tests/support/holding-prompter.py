#!/usr/bin/python3
"""Stands in for the desktop's keyring prompter on a private session bus: it
takes each prompt the keyring opens (a new default collection, an unlock) and
answers none until a test calls Release, which dismisses them all, as a person
closing the dialog would. Held, Opened (how many prompts began so far) and
Release live on /org/zelk/test/Prompter."""
import sys

from gi.repository import Gio, GLib

PROMPTER = """<node><interface name="org.gnome.keyring.internal.Prompter">
<method name="BeginPrompting"><arg type="o" name="callback" direction="in"/></method>
<method name="PerformPrompt"><arg type="o" name="callback" direction="in"/><arg type="s" name="type" direction="in"/>
<arg type="a{sv}" name="properties" direction="in"/><arg type="s" name="exchange" direction="in"/></method>
<method name="StopPrompting"><arg type="o" name="callback" direction="in"/></method>
</interface></node>"""
CONTROL = """<node><interface name="org.zelk.test.Prompter">
<method name="Held"><arg type="i" name="count" direction="out"/></method>
<method name="Opened"><arg type="i" name="count" direction="out"/></method>
<method name="Release"/>
</interface></node>"""

held = []
opened = [0]


def on_prompter(_conn, _sender, _path, _iface, method, _params, invocation):
    if method == "StopPrompting":
        invocation.return_value(None)
    else:
        if method == "BeginPrompting":
            opened[0] += 1
        held.append(invocation)


def on_control(_conn, _sender, _path, _iface, method, _params, invocation):
    if method in ("Held", "Opened"):
        invocation.return_value(GLib.Variant("(i)", (len(held) if method == "Held" else opened[0],)))
        return
    while held:
        held.pop().return_dbus_error("org.zelk.test.Dismissed", "dismissed")
    invocation.return_value(None)


def on_bus(conn, _name):
    conn.register_object("/org/gnome/keyring/Prompter", Gio.DBusNodeInfo.new_for_xml(PROMPTER).interfaces[0],
                         on_prompter, None, None)
    conn.register_object("/org/zelk/test/Prompter", Gio.DBusNodeInfo.new_for_xml(CONTROL).interfaces[0],
                         on_control, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.gnome.keyring.SystemPrompter", Gio.BusNameOwnerFlags.NONE, on_bus, None,
                 lambda *_: sys.exit(1))
GLib.MainLoop().run()
