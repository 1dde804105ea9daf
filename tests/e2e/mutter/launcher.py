#!/usr/bin/python3
"""A launcher, as a desktop's dock or app grid is: a window that, on a key press, asks the
compositor for an activation token for that key press and starts COMMAND with it
(XDG_ACTIVATION_TOKEN), as a desktop does. Prints "token TOKEN", and "launched STATUS" once
COMMAND has ended.

    launcher.py COMMAND [ARGUMENT...]
"""

import os
import subprocess
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, Gtk  # noqa: E402

command = sys.argv[1:]


def launch(_window, event):
    context = Gdk.Display.get_default().get_app_launch_context()
    context.set_timestamp(event.time)
    app = Gio.AppInfo.create_from_commandline(
        command[0], None, Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
    token = context.get_startup_notify_id(app, []) or ""
    print(f"token {token}", flush=True)
    status = subprocess.run(command, env=dict(os.environ, XDG_ACTIVATION_TOKEN=token)).returncode
    print(f"launched {status}", flush=True)
    return True


window = Gtk.Window(title="launcher")
window.set_default_size(200, 100)
window.connect("key-press-event", launch)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
