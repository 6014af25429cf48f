#pragma once

#include <QString>

#include <sys/types.h>

namespace vesper::test {

/// A private Xvfb server for one test process, on a display number the server
/// picks itself (-displayfd), started with -noreset (a reset would drop held
/// keys and the clipboard). A stopped server's number is free for anyone: a
/// test never starts a server on a number it chose.
class XvfbServer
{
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    bool start(int width = 1280, int height = 800);
    void stop();
    /// ":N"
    QString display() const { return m_display; }

private:
    pid_t m_pid = -1;
    QString m_display;
};

/// A display name that has no server and gets none while this object lives:
/// it holds the display's abstract socket name (bound, never listening), which
/// an X server on Linux needs for its display number. Connecting fails at once.
class VacantDisplay
{
public:
    VacantDisplay();
    ~VacantDisplay();
    VacantDisplay(const VacantDisplay &) = delete;
    VacantDisplay &operator=(const VacantDisplay &) = delete;

    bool isValid() const { return m_fd >= 0; }
    /// ":N"
    QString display() const { return m_display; }

private:
    int m_fd = -1;
    QString m_display;
};

} // namespace vesper::test
