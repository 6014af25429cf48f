#pragma once

#include <QString>

#include <sys/types.h>

namespace vesper::test {

/// A private Xvfb server for one test process, on a free display number,
/// started with -noreset (a reset would drop held keys and the clipboard).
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

} // namespace vesper::test
