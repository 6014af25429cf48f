// "Lancer au démarrage": the switch writes and removes the XDG autostart
// entry, whose Exec names the binary even when its path holds a space, a
// quote or a dollar sign; desktop-file-validate accepts the entry.
#include "store/launchatlogin.h"
#include "store/settingsstore.h"
#include "support/testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace vesper;
using namespace vesper::test;

namespace {

QString readEntry()
{
    QFile f(LaunchAtLogin::entryPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(LaunchAtLogin, TheSwitchWritesAndRemovesTheAutostartEntry)
{
    EXPECT_EQ(LaunchAtLogin::entryPath(),
              testHome() + QStringLiteral("/.config/autostart/app.vesper.Vesper.desktop"));
    const QString program = testHome() + QStringLiteral("/my apps/it's \"$HOME\"/bin/vesper");
    LaunchAtLogin launch(program);
    QSignalSpy changed(&launch, &LaunchAtLogin::enabledChanged);
    EXPECT_FALSE(launch.isEnabled());

    launch.setEnabled(true);
    EXPECT_TRUE(launch.isEnabled());
    EXPECT_TRUE(SettingsStore::shared().launchAtLogin());
    EXPECT_EQ(changed.count(), 1);
    const QString entry = readEntry();
    EXPECT_TRUE(entry.startsWith(QStringLiteral("[Desktop Entry]\n"))) << qPrintable(entry);

    if (!QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty()) {
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {LaunchAtLogin::entryPath()});
        ASSERT_TRUE(validate.waitForFinished(10000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().constData();
        EXPECT_TRUE(validate.readAllStandardOutput().trimmed().isEmpty());
    }

    // The Exec line, unescaped as a desktop environment does, gives back the path.
    const QString exec = entry.section(QStringLiteral("Exec="), 1).section(QLatin1Char('\n'), 0, 0);
    QString value;
    for (qsizetype i = 0; i < exec.size(); ++i) { // string escapes of the file format
        if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size() &&
            exec[i + 1] == QLatin1Char('\\')) {
            value += QLatin1Char('\\');
            ++i;
        } else {
            value += exec[i];
        }
    }
    ASSERT_TRUE(value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        << qPrintable(value);
    QString argument;
    for (qsizetype i = 1; i + 1 < value.size(); ++i) { // quoting rules of the Exec key
        if (value[i] == QLatin1Char('\\'))
            ++i;
        argument += value[i];
    }
    EXPECT_EQ(argument, program);

    launch.setEnabled(false);
    EXPECT_FALSE(QFileInfo::exists(LaunchAtLogin::entryPath()));
    EXPECT_FALSE(SettingsStore::shared().launchAtLogin());
    EXPECT_EQ(changed.count(), 2);
}

TEST(LaunchAtLogin, SyncFollowsTheSettingAndTheRunningBinary)
{
    SettingsStore::shared().setLaunchAtLogin(true);
    LaunchAtLogin moved(QStringLiteral("/opt/new place/bin/vesper"));
    moved.sync();
    EXPECT_TRUE(readEntry().contains(QStringLiteral("Exec=\"/opt/new place/bin/vesper\"\n")));

    SettingsStore::shared().setLaunchAtLogin(false);
    moved.sync();
    EXPECT_FALSE(QFileInfo::exists(LaunchAtLogin::entryPath()));
}

// Older versions named the entry vesper.desktop: the session started it in a
// unit named after that, which the desktop portal does not know Vesper by.
// Either way the setting goes, that entry goes, and only the new one stays.
TEST(LaunchAtLogin, TheEntryOfOlderVersionsGoes)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(LaunchAtLogin::legacyEntryPath()).absolutePath()));
    for (const bool enabled : {true, false}) {
        QFile old(LaunchAtLogin::legacyEntryPath());
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("[Desktop Entry]\nType=Application\nName=Vesper\nExec=/old/vesper\n");
        old.close();
        SettingsStore::shared().setLaunchAtLogin(enabled);
        LaunchAtLogin launch(QStringLiteral("/usr/bin/vesper"));
        launch.sync();
        EXPECT_FALSE(QFileInfo::exists(LaunchAtLogin::legacyEntryPath())) << enabled;
        EXPECT_EQ(QFileInfo::exists(LaunchAtLogin::entryPath()), enabled);
    }
    EXPECT_EQ(QFileInfo(LaunchAtLogin::legacyEntryPath()).fileName(),
              QStringLiteral("vesper.desktop"));
}

TEST(LaunchAtLogin, PlainPathsAreNotQuotedAndPercentSignsAreDoubled)
{
    EXPECT_EQ(LaunchAtLogin::execArgument(QStringLiteral("/usr/bin/vesper")),
              QStringLiteral("/usr/bin/vesper"));
    EXPECT_EQ(LaunchAtLogin::execArgument(QStringLiteral("/a/100%/vesper")),
              QStringLiteral("/a/100%%/vesper"));
    EXPECT_EQ(LaunchAtLogin::execArgument(QStringLiteral("/a b/`x`")),
              QStringLiteral("\"/a b/\\`x\\`\""));
}

} // namespace
