#pragma once
// A window manager (openbox) on the test's X display, for the tests that need
// one to name the active window and hand the focus to new windows.
#include <QProcess>

namespace vesper::test {

class X11WindowManager
{
public:
    X11WindowManager() = default;
    X11WindowManager(const X11WindowManager &) = delete;
    X11WindowManager &operator=(const X11WindowManager &) = delete;
    ~X11WindowManager();

    /// Starts openbox and waits until it has taken over the display and set
    /// up its desktops: the root window's `_NET_SUPPORTING_WM_CHECK` and
    /// `_NET_WORKAREA` properties are set. (The atoms alone may exist
    /// already: toolkits name them, and they outlive a manager.)
    bool start(int timeoutMs = 15000);

    static bool available();

private:
    QProcess m_process;
};

} // namespace vesper::test
