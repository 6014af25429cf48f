#!/usr/bin/python3
"""GTK 3 programs the delivery tests paste into, one per mode:

  entry    a window with a focused text entry
  slow     the same, but Ctrl+V reads the clipboard only a second later
  button   a window with a button and no text field: nothing reads
  manager  no window: reads every new clipboard text at once, as clipboard
           managers do, without taking the clipboard

Each prints "ready" once it has the focus (the manager: once it watches),
answers "text" on standard input with "text <hex of the entry's text>", and
the manager prints "read <hex>" for each text it read.
"""
import binascii
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

SLOW_READ_MS = 1000


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def hexed(text):
    return binascii.hexlify((text or "").encode("utf-8")).decode("ascii")


def main():
    mode = sys.argv[1]
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    entry = None

    if mode == "manager":
        def on_owner_change(_clipboard, _event):
            clipboard.request_text(lambda _c, text: say("read " + hexed(text)))
        clipboard.connect("owner-change", on_owner_change)
        say("ready")
    else:
        window = Gtk.Window(title="cible gtk")
        window.set_default_size(400, 60)
        window.connect("destroy", Gtk.main_quit)
        if mode == "button":
            widget = Gtk.Button(label="Fermer")
        else:
            entry = widget = Gtk.Entry()
        if mode == "slow":
            def paste_later(_widget, event):
                ctrl = event.state & Gdk.ModifierType.CONTROL_MASK
                if ctrl and Gdk.keyval_to_lower(event.keyval) == Gdk.KEY_v:
                    def read():
                        clipboard.request_text(
                            lambda _c, text: text is not None
                            and entry.insert_text(text, entry.get_position()))
                        return False
                    GLib.timeout_add(SLOW_READ_MS, read)
                    return True
                return False
            entry.connect("key-press-event", paste_later)
        window.add(widget)
        window.show_all()
        widget.grab_focus()

        def when_focused():
            if window.is_active() and widget.has_focus():
                say("ready")
                return False
            window.present()
            return True
        GLib.timeout_add(20, when_focused)

    def on_input(source, _condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        if line.strip() == "text":
            say("text " + hexed(entry.get_text() if entry else ""))
        return True
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    Gtk.main()


if __name__ == "__main__":
    main()
