#!/usr/bin/python3
"""A keyboard for a headless mutter session, which has no input devices of its own: a
remote-desktop session of the compositor's (over the session bus) that presses a key each
time a line "key" arrives on standard input. Prints "ready" once the keyboard exists and
"pressed" after each key; the keyboard lives as long as this process."""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SERVICE = "org.gnome.Mutter.RemoteDesktop"
SESSION = SERVICE + ".Session"
SHIFT = 0xFFE1  # a key no window acts on by itself

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, interface, method, arguments=None):
    return bus.call_sync(SERVICE, path, interface, method, arguments, None, Gio.DBusCallFlags.NONE, -1, None)


# The session ends with the connection that made it, so this process stays.
session = call("/org/gnome/Mutter/RemoteDesktop", SERVICE, "CreateSession").unpack()[0]
call(session, SESSION, "Start")
print("ready", flush=True)
for line in sys.stdin:
    if line.strip() == "key":
        for pressed in (True, False):
            call(session, SESSION, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (SHIFT, pressed)))
        print("pressed", flush=True)
