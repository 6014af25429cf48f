#include "support/x11windowmanager.h"

#include <QStandardPaths>
#include <QTest>

#include <X11/Xlib.h>

namespace vesper::test {
namespace {

bool rootHas(Display *display, const char *property)
{
    const Atom check = XInternAtom(display, property, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const bool set =
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        count == 1;
    if (data)
        XFree(data);
    return set;
}

} // namespace

X11WindowManager::~X11WindowManager()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        m_process.kill();
    m_process.waitForFinished(3000);
}

bool X11WindowManager::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty();
}

bool X11WindowManager::start(int timeoutMs)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!m_process.waitForStarted())
        return false;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // The manager names itself (`_NET_SUPPORTING_WM_CHECK`) a second or
    // more before it has set up its desktops; a window mapped in between is
    // never given the focus. The work area is set at the end of that set-up.
    const bool managed = QTest::qWaitFor(
        [&] {
            return m_process.state() == QProcess::Running &&
                   rootHas(display, "_NET_SUPPORTING_WM_CHECK") &&
                   rootHas(display, "_NET_WORKAREA");
        },
        timeoutMs);
    XCloseDisplay(display);
    return managed;
}

} // namespace vesper::test
