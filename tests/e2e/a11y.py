#!/usr/bin/python3
"""Reads and drives a running window through the accessibility tree (AT-SPI), as a screen
reader would. Needs the session bus of the window and /usr/bin/python3 (its gi bindings).

    a11y.py [--app NAME] [--timeout SECONDS] COMMAND [ARGUMENT]

Commands:
    dump              print the visible tree: role, name, description, text
    wait-text TEXT    wait until a visible element's name or text is TEXT
    wait-gone TEXT    wait until no visible element's name or text is TEXT
    press NAME        wait for a visible button or toggle named NAME and press it
    text NAME         print the text of the visible element named NAME
    extents           print the window's x y width height on the screen
    wait-active       wait until the window is the active one (it has the focus)
    wait-inactive     wait until the window is not the active one
    wait-exit PID     wait until process PID has ended; if its window shows a failure
                      first (no "Installing Corvane…" any more, or the text in
                      A11Y_INSTALLING for a window in another language), print the tree
                      and exit 2

Only elements that are shown count, so a hidden "Try Again" is never found or pressed.
A command that cannot finish within the time-out (20 s by default) prints the tree to
standard error and exits 1.
"""

import argparse
import os
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# A window that goes away while it is being read is normal here (the installer quits);
# the library's complaints about it are noise.
GLib.log_set_handler("dbind", GLib.LogLevelFlags.LEVEL_WARNING, lambda *args: None)
warnings.filterwarnings("ignore", category=Warning, module=__name__)

POLL_SECONDS = 0.1
FAILURE_SECONDS = 2.0
PRESSABLE = {"push button", "toggle button", "button", "check box"}
INSTALLING = os.environ.get("A11Y_INSTALLING") or "Installing Corvane…"


def applications(name):
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        # The window changes under us: read it afresh every time.
        app.clear_cache()
        if name is None or app.get_name() == name:
            found.append(app)
    return found


def is_shown(element):
    states = element.get_state_set()
    return states.contains(Atspi.StateType.VISIBLE) and states.contains(Atspi.StateType.SHOWING)


def has(element, interface):
    return interface in element.get_interfaces()


def text_of(element):
    if not has(element, "Text"):
        return ""
    return Atspi.Text.get_text(element, 0, Atspi.Text.get_character_count(element))


def walk(element, depth=0):
    """Yields (depth, element) for every shown element under and including `element`."""
    try:
        role = element.get_role_name()
    except GLib.Error:
        return
    if role != "application" and not is_shown(element):
        return
    yield depth, element
    for i in range(element.get_child_count()):
        child = element.get_child_at_index(i)
        if child is not None:
            yield from walk(child, depth + 1)


def shown_elements(app_name):
    for app in applications(app_name):
        for _, element in walk(app):
            yield element


def says(element, wanted):
    try:
        return element.get_name() == wanted or text_of(element) == wanted
    except GLib.Error:
        return False


def describe(element):
    parts = [element.get_role_name()]
    name = element.get_name()
    if name:
        parts.append(repr(name))
    description = element.get_description()
    if description:
        parts.append("description=" + repr(description))
    text = text_of(element)
    if text and text != name:
        parts.append("text=" + repr(text))
    return " ".join(parts)


def dump(app_name, out):
    apps = applications(app_name)
    if not apps:
        print("(no application on the accessibility bus"
              + (f" named {app_name!r}" if app_name else "") + ")", file=out)
    for app in apps:
        for depth, element in walk(app):
            try:
                print("  " * depth + describe(element), file=out)
            except GLib.Error as error:
                print("  " * depth + f"(gone: {error.message})", file=out)


def wait_for(condition, args, what):
    deadline = time.monotonic() + args.timeout
    while True:
        try:
            result = condition()
        except GLib.Error:
            result = None  # the window changed while it was being read; read it again
        if result:
            return result
        if time.monotonic() >= deadline:
            print(f"a11y: timed out after {args.timeout:g} s waiting for {what}; the tree:",
                  file=sys.stderr)
            dump(args.app, sys.stderr)
            sys.exit(1)
        time.sleep(POLL_SECONDS)


def find(args, wanted, roles=None):
    for element in shown_elements(args.app):
        if says(element, wanted) and (roles is None or element.get_role_name() in roles):
            return element
    return None


def window(args):
    for app in applications(args.app):
        for i in range(app.get_child_count()):
            child = app.get_child_at_index(i)
            if child is not None and is_shown(child):
                return child
    return None


def press(element):
    return (has(element, "Action") and Atspi.Action.get_n_actions(element) > 0
            and Atspi.Action.do_action(element, 0))


def has_ended(pid):
    """True once the process is gone or a zombie its parent has not reaped yet."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        # Reaped before the file was opened, or between opening and reading it.
        return True


def is_active(element):
    return element is not None and element.get_state_set().contains(Atspi.StateType.ACTIVE)


def shows_failure(args):
    return window(args) is not None and find(args, INSTALLING) is None


def wait_exit(args):
    pid = int(args.argument)

    def outcome():
        if has_ended(pid):
            return "ended"
        # A failure counts only when it stays for FAILURE_SECONDS: right after "Try Again" the
        # window still shows the last failure until a loaded machine gets round to the new run.
        deadline = time.monotonic() + FAILURE_SECONDS
        while shows_failure(args):
            if has_ended(pid):
                return "ended"
            if time.monotonic() >= deadline:
                return "failed"
            time.sleep(POLL_SECONDS)
        return None

    if wait_for(outcome, args, f"process {pid} to end") == "failed":
        details = find(args, os.environ.get("A11Y_DETAILS") or "Details", PRESSABLE)
        if details is not None and press(details):
            time.sleep(0.5)  # the report is laid out
        print("a11y: the window shows a failure:", file=sys.stderr)
        dump(args.app, sys.stderr)
        sys.exit(2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default="install-corvane", help="application name ('' for all)")
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("command", choices=["dump", "wait-text", "wait-gone", "press", "text", "extents", "wait-exit",
                                                       "wait-active", "wait-inactive"])
    parser.add_argument("argument", nargs="?")
    args = parser.parse_args()
    if args.app == "":
        args.app = None
    if args.command not in ("dump", "extents", "wait-active", "wait-inactive") and args.argument is None:
        parser.error(f"{args.command} needs an argument")

    if args.command == "dump":
        dump(args.app, sys.stdout)
    elif args.command == "wait-text":
        wait_for(lambda: find(args, args.argument), args, repr(args.argument))
    elif args.command == "wait-gone":
        wait_for(lambda: find(args, args.argument) is None, args, f"{args.argument!r} to go")
    elif args.command == "press":
        button = wait_for(lambda: find(args, args.argument, PRESSABLE), args,
                          f"a button {args.argument!r}")
        if not press(button):
            print(f"a11y: {args.argument!r} cannot be pressed", file=sys.stderr)
            sys.exit(1)
    elif args.command == "text":
        element = wait_for(lambda: find(args, args.argument), args, repr(args.argument))
        print(text_of(element))
    elif args.command == "wait-exit":
        wait_exit(args)
    elif args.command in ("wait-active", "wait-inactive"):
        wanted = args.command == "wait-active"
        wait_for(lambda: is_active(window(args)) == wanted, args,
                 "the window to be " + ("active" if wanted else "inactive"))
    elif args.command == "extents":
        frame = wait_for(lambda: window(args), args, "a window")
        box = Atspi.Component.get_extents(frame, Atspi.CoordType.SCREEN)
        print(box.x, box.y, box.width, box.height)


if __name__ == "__main__":
    main()
