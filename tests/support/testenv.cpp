/*
 * Builds isolated environments for tests. isolateEnvironment() makes a fresh temporary home,
 * points this process's HOME and XDG folders at it and keeps it for testHome().
 * vesperEnvironment() prepares a given home's folders and optional settings file and returns a
 * child process's environment.
 */
#include "support/testenv.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdlib>

namespace vesper::test {

namespace {
QString g_home;
}

QString isolateEnvironment()
{
    // mkdtemp replaces the six X's with a unique suffix and creates the folder owner-only; without
    // a home no test can run, so failure aborts.
    QByteArray templ = QDir::tempPath().toUtf8() + "/vesper-test-XXXXXX";
    const char *dir = ::mkdtemp(templ.data());
    if (!dir)
        std::abort();
    g_home = QString::fromUtf8(dir);
    const auto setPath = [](const char *name, const QString &path) {
        QDir().mkpath(path);
        ::setenv(name, QFile::encodeName(path).constData(), 1);
    };
    setPath("HOME", g_home);
    setPath("XDG_CONFIG_HOME", g_home + QStringLiteral("/.config"));
    setPath("XDG_DATA_HOME", g_home + QStringLiteral("/.local/share"));
    setPath("XDG_STATE_HOME", g_home + QStringLiteral("/.local/state"));
    setPath("XDG_CACHE_HOME", g_home + QStringLiteral("/.cache"));
    QDir().mkpath(g_home + QStringLiteral("/Desktop"));
    // With test mode off, QStandardPaths resolves from the XDG variables just set.
    QStandardPaths::setTestModeEnabled(false);
    return g_home;
}

QString testHome()
{
    return g_home;
}

QProcessEnvironment vesperEnvironment(const QString &home, FirstStart firstStart)
{
    for (const char *dir : {"Desktop", ".config/Vesper", ".local/share", ".cache", "run"})
        QDir(home).mkpath(QString::fromLatin1(dir));
    // Owner-only, as an XDG runtime folder must be.
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (firstStart == FirstStart::Done) {
        QFile settings(home + QStringLiteral("/.config/Vesper/Vesper.conf"));
        if (!settings.open(QIODevice::WriteOnly) ||
            settings.write("[General]\nfirstRunDismissed=true\n") < 0)
            std::abort();
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    // A socket path that does not exist keeps the child from reaching any sound server.
    env.insert(QStringLiteral("PULSE_SERVER"),
               QStringLiteral("unix:/nonexistent/vesper-test/native"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

} // namespace vesper::test
