#pragma once

// Helpers for the tray tests on the test's private Xvfb: a real tray host
// (Debian's trayer), real pointer and key input through XTest (xdotool), and
// condition polling that keeps the Qt event loop running.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/prctl.h>

namespace vesper::test {

/// Runs the event loop until `done` holds or the time is up; returns `done()`.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

/// Starts a program that dies with the test process.
inline std::unique_ptr<QProcess>
spawnChild(const QString &program, const QStringList &args,
           const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->start(program, args);
    return process;
}

/// Runs xdotool with `args` on $DISPLAY; true when it succeeded.
inline bool xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

/// A real pointer click (button 1) at a global position. (No --sync: it waits
/// forever when the pointer is already there; the server handles the motion
/// before the click anyway.)
inline bool clickAt(const QPoint &global)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()),
                    QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
}

/// Whether a client owns the system tray selection of screen 0.
bool trayHostPresent();

/// Debian's trayer as the desktop's tray host, a panel in the top right corner.
class TrayHost
{
public:
    ~TrayHost() { stop(); }

    bool start()
    {
        m_process = spawnChild(QStringLiteral("trayer"),
                               {QStringLiteral("--edge"), QStringLiteral("top"),
                                QStringLiteral("--align"), QStringLiteral("right"),
                                QStringLiteral("--widthtype"), QStringLiteral("request"),
                                QStringLiteral("--height"), QStringLiteral("24")});
        if (!m_process->waitForStarted(5000))
            return false;
        return waitUntil(trayHostPresent, 10000);
    }

    void stop()
    {
        if (!m_process)
            return;
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
        m_process.reset();
        waitUntil([] { return !trayHostPresent(); }, 5000);
    }

private:
    std::unique_ptr<QProcess> m_process;
};

/// One window of the X window tree, as xwininfo lists it.
struct XWindow {
    QString id;
    QString name;
    QString resClass;
    QRect geometry; // global
};

/// Every window of the tree (mapped or not) of the given WM_CLASS class.
inline std::vector<XWindow> windowsOfClass(const QString &resClass)
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    p.waitForFinished(10000);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // 0x400011 "Vesper": ("vesper" "Vesper")  22x22+0+0  +1257+1
    static const QRegularExpression line(QString::fromLatin1(
        R"re((0x[0-9a-f]+) "([^"]*)": \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+))re"));
    std::vector<XWindow> found;
    for (auto it = line.globalMatch(out); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(4) != resClass)
            continue;
        found.push_back({m.captured(1), m.captured(2), m.captured(4),
                         QRect(m.captured(7).toInt(), m.captured(8).toInt(), m.captured(5).toInt(),
                               m.captured(6).toInt())});
    }
    return found;
}

/// Whether the window is mapped and viewable.
inline bool isViewable(const QString &id)
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("IsViewable"));
}

} // namespace vesper::test
