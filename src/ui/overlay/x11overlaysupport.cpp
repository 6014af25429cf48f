#include "ui/overlay/x11overlaysupport.h"

#include <QGuiApplication>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <vector>

namespace vesper::x11 {

namespace {

Display *display()
{
    auto *app = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return app ? app->display() : nullptr;
}

Atom atom(Display *dpy, const char *name)
{
    return XInternAtom(dpy, name, False);
}

void sendToRoot(Display *dpy, ::Window window, Atom type, long d0, long d1, long d2)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = d0;
    ev.xclient.data.l[1] = d1;
    ev.xclient.data.l[2] = d2;
    ev.xclient.data.l[3] = 1; // source: application
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

} // namespace

bool compositingManagerRunning()
{
    Display *dpy = display();
    if (!dpy)
        return false;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, atom(dpy, name.constData())) != 0;
}

void markAsOverlay(QWindow *window)
{
    Display *dpy = display();
    if (!dpy || !window)
        return;
    const auto win = static_cast<::Window>(window->winId());
    const Atom netState = atom(dpy, "_NET_WM_STATE");
    const Atom wanted[] = {atom(dpy, "_NET_WM_STATE_STICKY"),
                           atom(dpy, "_NET_WM_STATE_SKIP_TASKBAR"),
                           atom(dpy, "_NET_WM_STATE_SKIP_PAGER"), atom(dpy, "_NET_WM_STATE_ABOVE")};

    // Merge into the property (read by a window manager that starts later).
    std::vector<Atom> states;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(dpy, win, netState, 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 32) {
            const auto *atoms = reinterpret_cast<const Atom *>(data);
            states.assign(atoms, atoms + count);
        }
        XFree(data);
    }
    for (Atom a : wanted) {
        if (std::find(states.begin(), states.end(), a) == states.end())
            states.push_back(a);
    }
    XChangeProperty(dpy, win, netState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(states.data()),
                    static_cast<int>(states.size()));
    const Atom netDesktop = atom(dpy, "_NET_WM_DESKTOP");
    const long allDesktops = 0xFFFFFFFFL;
    XChangeProperty(dpy, win, netDesktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&allDesktops), 1);

    // And ask a running window manager.
    constexpr long kAdd = 1;
    sendToRoot(dpy, win, netState, kAdd, static_cast<long>(wanted[0]),
               static_cast<long>(wanted[1]));
    sendToRoot(dpy, win, netState, kAdd, static_cast<long>(wanted[2]),
               static_cast<long>(wanted[3]));
    sendToRoot(dpy, win, netDesktop, allDesktops, 0, 0);
    XFlush(dpy);
}

void setBoundingShape(QWindow *window, const std::optional<QRegion> &region)
{
    Display *dpy = display();
    if (!dpy || !window)
        return;
    int eventBase = 0, errorBase = 0;
    if (!XShapeQueryExtension(dpy, &eventBase, &errorBase))
        return;
    const auto win = static_cast<::Window>(window->winId());
    if (!region) {
        XShapeCombineMask(dpy, win, ShapeBounding, 0, 0, 0, ShapeSet);
    } else {
        std::vector<XRectangle> rects;
        for (const QRect &r : *region)
            rects.push_back({static_cast<short>(r.x()), static_cast<short>(r.y()),
                             static_cast<unsigned short>(r.width()),
                             static_cast<unsigned short>(r.height())});
        XShapeCombineRectangles(dpy, win, ShapeBounding, 0, 0, rects.data(),
                                static_cast<int>(rects.size()), ShapeSet, Unsorted);
    }
    XFlush(dpy);
}

} // namespace vesper::x11
