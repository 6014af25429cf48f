#include "support/sessionbus.h"

#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

namespace vesper::test {

bool dbusDaemonAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
}

QString startDBusDaemon(QProcess &process, const QStringList &configuration, int timeoutMs)
{
    // A modifier the test set (its own process group, say) stays; the bus
    // never outlives the test either way.
    const std::function<void()> before = process.childProcessModifier();
    process.setChildProcessModifier([before] {
        if (before)
            before();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    process.start(QStringLiteral("dbus-daemon"),
                  configuration +
                      QStringList{QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!process.waitForStarted(timeoutMs) ||
        !QTest::qWaitFor([&] { return process.canReadLine(); }, timeoutMs))
        return {};
    return QString::fromUtf8(process.readLine().trimmed());
}

} // namespace vesper::test
