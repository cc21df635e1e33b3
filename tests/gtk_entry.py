#!/usr/bin/env python3
# A real application for the desktop tests: a GTK window with one text entry.
# Prints JSON lines: {"focus": true} once the entry has the keyboard focus,
# then {"text": "..."} each time the entry's text changes.
#   gtk_entry.py TITLE [--keys]
# --keys also prints every key event the window receives:
# {"key": "a", "press": true, "state": 0} (GDK's modifier state).
# A line "open TITLE2" on standard input opens a second window of the same
# process, which says {"focus": true, "window": "TITLE2"} once focused.
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(**what):
    print(json.dumps(what), flush=True)


args = sys.argv[1:]
keys = "--keys" in args
title = args[0] if args and not args[0].startswith("--") else "entry"


def key(_, event):
    say(key=Gdk.keyval_name(event.keyval), press=event.type == Gdk.EventType.KEY_PRESS, state=int(event.state))
    return False


def window_of(name, first):
    window = Gtk.Window(title=name)
    window.set_default_size(400, 60)
    entry = Gtk.Entry()
    window.add(entry)
    entry.connect("changed", lambda e: say(text=e.get_text()))
    shown = {"focus": False}

    def focused(*_):
        if not shown["focus"]:
            shown["focus"] = True
            if first:
                say(focus=True)
            else:
                say(focus=True, window=name)
        return False

    window.connect("focus-in-event", focused)
    if keys:
        window.connect("key-press-event", key)
        window.connect("key-release-event", key)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    window.present()
    return window


windows = [window_of(title, True)]


def command(source, _):
    line = source.readline()
    if not line:
        return False
    if line.startswith("open "):
        windows.append(window_of(line[5:].strip(), False))
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
Gtk.main()
