#!/usr/bin/python3
# A keyboard for a headless Mutter: one session of Mutter's own remote-desktop
# D-Bus interface (the one GNOME's portal backend drives), open while this
# runs. Prints "ready" once started, then reads "<evdev code> <1|0>" lines on
# standard input and answers "sent" for each key sent.
import sys

from gi.repository import Gio, GLib

SERVICE = "org.gnome.Mutter.RemoteDesktop"
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(path, interface, method, args=None, reply=None):
    return bus.call_sync(SERVICE, path, interface, method, args, reply,
                         Gio.DBusCallFlags.NONE, -1, None)


session = call("/org/gnome/Mutter/RemoteDesktop", SERVICE, "CreateSession",
               None, GLib.VariantType("(o)")).unpack()[0]
call(session, SERVICE + ".Session", "Start")
print("ready", flush=True)
for line in sys.stdin:
    code, state = line.split()
    call(session, SERVICE + ".Session", "NotifyKeyboardKeycode",
         GLib.Variant("(ub)", (int(code), state == "1")))
    print("sent", flush=True)
