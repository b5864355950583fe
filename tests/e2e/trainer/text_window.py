#!/usr/bin/python3
"""A plain text window for the focus scenario: someone typing in another program.

    text_window.py OUTPUT_FILE

Shows a window named "Notes" with one entry at the top left and writes the entry's text to
OUTPUT_FILE on every change.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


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
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
