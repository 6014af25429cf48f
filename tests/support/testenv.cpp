#include "support/testenv.h"

#include <QByteArray>
#include <QDir>
#include <QStandardPaths>

#include <cstdlib>

namespace vesper::test {

namespace {
QString g_home;
}

QString isolateEnvironment()
{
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
    QStandardPaths::setTestModeEnabled(false);
    return g_home;
}

QString testHome()
{
    return g_home;
}

} // namespace vesper::test
