/*
 * Reports whether any X client owns screen 0's system tray selection, opening and closing its own
 * display connection.
 */
#include "trayhost.h"

#include <X11/Xlib.h>

namespace vesper::test {

bool trayHostPresent()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    const bool owned = XGetSelectionOwner(display, selection) != None;
    XCloseDisplay(display);
    return owned;
}

} // namespace vesper::test
