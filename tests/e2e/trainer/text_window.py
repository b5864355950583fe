#!/usr/bin/python3
"""A plain text window for the focus scenario: someone typing in another program.

    text_window.py OUTPUT_FILE

Shows a window named "Notes" with one entry at the top left and writes the entry's text to
OUTPUT_FILE on every change. F11 puts the window in full screen and takes it out again, as a
video player or a presentation would.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    output = sys.argv[1]
    window = Gtk.Window(title="Notes")
    window.set_default_size(240, 60)
    window.move(10, 60)
    entry = Gtk.Entry()

    def changed(_):
        with open(output, "w") as f:
            f.write(entry.get_text())
    entry.connect("changed", changed)
    full = [False]

    def key(_, event):
        if event.keyval != Gdk.KEY_F11:
            return False
        full[0] = not full[0]
        (window.fullscreen if full[0] else window.unfullscreen)()
        return True
    window.connect("key-press-event", key)
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
