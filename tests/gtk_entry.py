#!/usr/bin/env python3
# A real application for dictate's tests: a GTK window with one text entry.
# Prints JSON lines: {"focus": true} once the entry has the keyboard focus,
# then {"text": "..."} each time the entry's text changes.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def say(**what):
    print(json.dumps(what), flush=True)


window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "entry")
window.set_default_size(400, 60)
entry = Gtk.Entry()
window.add(entry)
entry.connect("changed", lambda e: say(text=e.get_text()))
shown = {"focus": False}


def focused(*_):
    if not shown["focus"]:
        shown["focus"] = True
        say(focus=True)
    return False


window.connect("focus-in-event", focused)
window.connect("destroy", Gtk.main_quit)
window.show_all()
window.present()
Gtk.main()
