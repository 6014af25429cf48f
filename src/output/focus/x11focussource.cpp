// The focused window as the X11 window manager tells it: _NET_ACTIVE_WINDOW
// on the root window, and that window's class. On a Wayland desktop the
// display is XWayland's, which sees X clients only.
#include "output/focus/focusedapplicationsource.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <QObject>
#include <QTimer>

namespace vesper {

namespace {

/// The window the window manager calls active; None without one.
Window activeWindow(Display *display)
{
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (active == None)
        return None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    Window window = None;
    if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
        if (type == XA_WINDOW && format == 32 && count == 1)
            window = static_cast<Window>(*reinterpret_cast<unsigned long *>(data));
        XFree(data);
    }
    return window;
}

/// The class (second WM_CLASS string, else the first) of `window`; empty
/// when it has none or is gone.
QString windowClass(Display *display, Window window)
{
    // The window may be gone already: its error must not end the process.
    const auto previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    XClassHint hint{nullptr, nullptr};
    QString appClass;
    if (XGetClassHint(display, window, &hint)) {
        appClass = QString::fromLocal8Bit(hint.res_class && *hint.res_class ? hint.res_class
                                                                            : hint.res_name);
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    return appClass;
}

class X11FocusSource : public FocusedApplicationSource
{
public:
    ~X11FocusSource() override
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    void ask(Answer answer) override
    {
        FocusedTarget target;
        if (Display *display = connection()) {
            const Window window = activeWindow(display);
            if (window != None) {
                target.window = QStringLiteral("x11:0x%1").arg(window, 0, 16);
                target.application = windowClass(display, window);
                target.client = FocusedTarget::Client::X11;
            }
        }
        // Told from the event loop, never from inside the caller's call.
        QTimer::singleShot(0, &m_answers, [answer = std::move(answer), target] { answer(target); });
    }

private:
    Display *connection()
    {
        if (!m_display && !m_failed) {
            m_display = XOpenDisplay(nullptr);
            m_failed = m_display == nullptr;
        }
        return m_display;
    }

    Display *m_display = nullptr;
    bool m_failed = false;
    QObject m_answers; ///< the answers not yet told die with the source
};

} // namespace

std::unique_ptr<FocusedApplicationSource> makeX11FocusSource()
{
    return std::make_unique<X11FocusSource>();
}

} // namespace vesper
