#!/usr/bin/python3
# A GTK 3 application with one focused text field, run as its own process by
# the typing tests: a multi-line text view, or a one-line entry (the second
# argument "entry", as in a dialog). Reads commands on stdin, one per line:
#   text    -> "text <hex of the field's UTF-8 text>"
#   clear   -> "cleared"
#   set HEX -> "set" (the field holds that UTF-8 text, the caret at its end)
# and says "ready" once its window is active and the field has the focus.
# Its application name (what the accessibility bus shows) is the first
# argument, "vesper-gtk-cible" by default.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

name = sys.argv[1] if len(sys.argv) > 1 else "vesper-gtk-cible"
entry = len(sys.argv) > 2 and sys.argv[2] == "entry"
GLib.set_prgname(name)
GLib.set_application_name(name)

window = Gtk.Window(title="cible GTK")
window.set_default_size(500, 200)
field = Gtk.Entry() if entry else Gtk.TextView()
window.add(field)
window.connect("destroy", Gtk.main_quit)
window.show_all()
field.grab_focus()
announced = False


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def poll_focus():
    global announced
    if window.is_active() and field.has_focus():
        if not announced:
            announced = True
            say("ready")
        return False
    window.present()
    return True


GLib.timeout_add(20, poll_focus)


def get_text():
    if entry:
        return field.get_text()
    buffer = field.get_buffer()
    return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)


def set_text(text):
    if entry:
        field.set_text(text)
        field.set_position(-1)
    else:
        buffer = field.get_buffer()
        buffer.set_text(text)
        buffer.place_cursor(buffer.get_end_iter())


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    command = line.strip()
    if command == "text":
        say("text " + get_text().encode("utf-8").hex())
    elif command == "clear":
        set_text("")
        say("cleared")
    elif command.startswith("set "):
        set_text(bytes.fromhex(command[4:]).decode("utf-8"))
        say("set")
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
Gtk.main()
