#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace vesper::test {

/// Whether dbus-daemon can be started here.
bool dbusDaemonAvailable();

/// Starts a private bus in `process`: `dbus-daemon --nofork
/// --print-address=1` with `configuration` (the bus kind, "--session", or a
/// "--config-file=…"), in the process's environment as set, killed when
/// this process dies. Returns the bus's address, or an empty string when it
/// did not start or name its address within `timeoutMs`.
QString startDBusDaemon(QProcess &process,
                        const QStringList &configuration = {QStringLiteral("--session")},
                        int timeoutMs = 5000);

} // namespace vesper::test
