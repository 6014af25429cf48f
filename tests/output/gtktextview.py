#!/usr/bin/python3
# A GTK 3 application with one focused multi-line text field, run as its own
# process by the typing tests. Reads commands on stdin, one per line:
#   text    -> "text <hex of the field's UTF-8 text>"
#   clear   -> "cleared"
# and says "ready" once its window is active and the field has the focus.
# Its application name (what the accessibility bus shows) is the first
# argument, "vesper-gtk-cible" by default.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

name = sys.argv[1] if len(sys.argv) > 1 else "vesper-gtk-cible"
GLib.set_prgname(name)
GLib.set_application_name(name)

window = Gtk.Window(title="cible GTK")
window.set_default_size(500, 200)
view = Gtk.TextView()
window.add(view)
window.connect("destroy", Gtk.main_quit)
window.show_all()
view.grab_focus()
announced = False


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def poll_focus():
    global announced
    if window.is_active() and view.has_focus():
        if not announced:
            announced = True
            say("ready")
        return False
    window.present()
    return True


GLib.timeout_add(20, poll_focus)


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    command = line.strip()
    buffer = view.get_buffer()
    if command == "text":
        text = buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)
        say("text " + text.encode("utf-8").hex())
    elif command == "clear":
        buffer.set_text("")
        say("cleared")
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
Gtk.main()
