// The global shortcut on KDE Plasma 5.27, with the desktop's own parts: KWin
// headless (which holds kglobalaccel, the shortcut registry), the user's
// systemd, the portal frontend (xdg-desktop-portal) and KDE's portal back end
// (xdg-desktop-portal-kde), all on KWin's session bus as the compositor's
// user. The real `vesper` is launched twice the way a launcher does (a unit
// of the user's systemd); its portal session must land in one shortcut group,
// named after the application's id both times, and the desktop's settings
// must never open at launch. Openers of System Settings come first on the
// portal back end's PATH and write down that they ran; the last step asks
// for the keys as "Choisir le raccourci…" does, which must open them on
// that one group.
#include "desktop/applicationidentity.h"
#include "dictationharness.h"
#include "support/usersystemd.h"
#include "support/waylandcompositor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace vesper {
namespace {

using test::UserSystemd;
using test::WaylandCompositor;

constexpr int kWaitMs = 60000;
const QString kFrontend = QStringLiteral("/usr/libexec/xdg-desktop-portal");
const QString kKdeBackendService =
    QStringLiteral("/usr/share/dbus-1/services/org.freedesktop.impl.portal.desktop.kde.service");
/// What a desktop runs to show its shortcut settings.
const QStringList kOpeners{QStringLiteral("xdg-open"),       QStringLiteral("kde-open5"),
                           QStringLiteral("kde-open"),       QStringLiteral("kioclient5"),
                           QStringLiteral("systemsettings"), QStringLiteral("systemsettings5"),
                           QStringLiteral("kcmshell5")};

/// KDE's portal back end, as its D-Bus service file names it.
QString kdeBackend()
{
    QSettings service(kKdeBackendService, QSettings::IniFormat);
    const QString exec = service.value(QStringLiteral("D-BUS Service/Exec")).toString();
    return QFileInfo(exec).isExecutable() ? exec : QString();
}

class KdeShortcut : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (WaylandCompositor::binary(WaylandCompositor::Kind::KWin).isEmpty() ||
            !QFileInfo::exists(kFrontend) || kdeBackend().isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty())
            GTEST_SKIP() << "kwin-wayland, xdg-desktop-portal, xdg-desktop-portal-kde or "
                            "dbus-run-session is not installed";
        if (const QString why = UserSystemd::unavailableReason(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(kwin.start(WaylandCompositor::Kind::KWin)) << kwin.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !kwin.busAddress().isEmpty(); }, kWaitMs));
        ASSERT_TRUE(systemd.start(kwin)) << systemd.errorString().toStdString();
        runtime = kwin.runtimeDir();
        ASSERT_TRUE(makeOpeners());
        startPortal();
    }

    void TearDown() override
    {
        for (auto *process : {&frontend, &backend}) {
            if (*process) {
                (*process)->kill();
                (*process)->waitForFinished(5000);
            }
        }
        systemd.stop();
        kwin.stop();
    }

    /// Files the compositor's user reads or runs, in its runtime folder.
    bool giveToUser(const QString &path, QFile::Permissions permissions)
    {
        return QFile::setPermissions(path, permissions) &&
               ::chown(QFile::encodeName(path).constData(), kwin.userId(), kwin.groupId()) == 0;
    }

    bool makeOpeners()
    {
        const QString bin = runtime + QStringLiteral("/openers");
        if (!QDir().mkpath(bin) ||
            !giveToUser(bin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            return false;
        for (const QString &name : kOpeners) {
            QFile script(bin + QLatin1Char('/') + name);
            if (!script.open(QIODevice::WriteOnly))
                return false;
            script.write("#!/bin/sh\nprintf '%s %s\\n' \"${0##*/}\" \"$*\" >> \"" +
                         QFile::encodeName(openedLog()) + "\"\n");
            script.close();
            if (!giveToUser(script.fileName(), QFile::ReadOwner | QFile::ExeOwner))
                return false;
        }
        return true;
    }
    QString openedLog() const { return runtime + QStringLiteral("/opened.log"); }
    QString opened() const
    {
        QFile log(openedLog());
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    /// The portal as Plasma runs it: KDE's back end first (its PATH starts
    /// with the openers), then the frontend, which finds it on the bus.
    void startPortal()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), kwin.busAddress());
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        env.insert(QStringLiteral("PATH"),
                   runtime + QStringLiteral("/openers:/usr/local/bin:/usr/bin:/bin"));
        backend = kwin.runAsUser(kdeBackend(), {}, env);
        ASSERT_TRUE(backend);
        ASSERT_TRUE(waitForName(QStringLiteral("org.freedesktop.impl.portal.desktop.kde")))
            << backend->readAll().constData();
        frontend = kwin.runAsUser(kFrontend, {QStringLiteral("-r")}, env);
        ASSERT_TRUE(frontend);
        ASSERT_TRUE(waitForName(QStringLiteral("org.freedesktop.portal.Desktop")))
            << frontend->readAll().constData();
    }

    bool waitForName(const QString &name)
    {
        return QTest::qWaitFor(
            [&] {
                return systemd
                    .runAsUser(QStringLiteral("dbus-send"),
                               {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                QStringLiteral("--dest=org.freedesktop.DBus"),
                                QStringLiteral("/org/freedesktop/DBus"),
                                QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                                QStringLiteral("string:") + name})
                    .contains("boolean true");
            },
            kWaitMs);
    }

    /// kglobalaccel's shortcut groups ("components"), by their unique names.
    QStringList shortcutGroups()
    {
        const QByteArray paths = systemd.runAsUser(
            QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
             QStringLiteral("org.kde.KGlobalAccel.allComponents")});
        static const QRegularExpression path(QStringLiteral("object path \"([^\"]+)\""));
        static const QRegularExpression text(QStringLiteral("string \"([^\"]*)\""));
        QStringList groups;
        for (const QRegularExpressionMatch &match : path.globalMatch(QString::fromUtf8(paths))) {
            const QByteArray name =
                systemd.runAsUser(QStringLiteral("dbus-send"),
                                  {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                   QStringLiteral("--dest=org.kde.kglobalaccel"), match.captured(1),
                                   QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                                   QStringLiteral("string:org.kde.kglobalaccel.Component"),
                                   QStringLiteral("string:uniqueName")});
            groups << text.match(QString::fromUtf8(name)).captured(1);
        }
        return groups;
    }

    /// The shortcuts of group `group` ("dictation"…).
    QString shortcutsOf(const QString &group)
    {
        QString path = group;
        path.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")), QStringLiteral("_"));
        return QString::fromUtf8(systemd.runAsUser(
            QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.kde.kglobalaccel"), QStringLiteral("/component/") + path,
             QStringLiteral("org.kde.kglobalaccel.Component.allShortcutInfos")}));
    }

    /// A copy of `binary` the compositor's user may run.
    QString userCopy(const QString &binary)
    {
        const QString copy = runtime + QStringLiteral("/bin/") + QFileInfo(binary).fileName();
        QFile::remove(copy);
        if (!QFile::copy(binary, copy) || !giveToUser(copy, QFile::ReadOwner | QFile::ExeOwner |
                                                                QFile::ReadOther | QFile::ExeOther))
            return {};
        return copy;
    }

    /// The environment of a program the user starts in this session.
    QStringList sessionEnvironment() const
    {
        return {QStringLiteral("HOME=") + home(),
                QStringLiteral("XDG_CONFIG_HOME=") + home() + QStringLiteral("/.config"),
                QStringLiteral("XDG_DATA_HOME=") + home() + QStringLiteral("/.local/share"),
                QStringLiteral("XDG_STATE_HOME=") + home() + QStringLiteral("/.local/state"),
                QStringLiteral("XDG_CACHE_HOME=") + home() + QStringLiteral("/.cache"),
                QStringLiteral("XDG_RUNTIME_DIR=") + runtime,
                QStringLiteral("WAYLAND_DISPLAY=") + kwin.socketPath(),
                QStringLiteral("XDG_SESSION_TYPE=wayland"),
                QStringLiteral("XDG_CURRENT_DESKTOP=KDE"),
                QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + kwin.busAddress(),
                QStringLiteral("QT_QPA_PLATFORM=wayland"),
                QStringLiteral("PULSE_SERVER=unix:/nonexistent/vesper-test/native"),
                QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin")};
    }
    QString home() const { return runtime + QStringLiteral("/home"); }

    /// The user's home, as after a first start (no "Premiers pas" window).
    bool makeHome()
    {
        for (const char *dir : {"", "/Desktop", "/.config", "/.config/Vesper", "/.local",
                                "/.local/share", "/.local/state", "/.cache"}) {
            const QString path = home() + QString::fromLatin1(dir);
            if (!QDir().mkpath(path) ||
                !giveToUser(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
                return false;
        }
        QFile settings(home() + QStringLiteral("/.config/Vesper/Vesper.conf"));
        return settings.open(QIODevice::WriteOnly) &&
               settings.write("[General]\nfirstRunDismissed=true\n") > 0 &&
               (settings.close(),
                giveToUser(settings.fileName(), QFile::ReadOwner | QFile::WriteOwner));
    }
    QString logPath() const { return home() + QStringLiteral("/Desktop/vesper.log"); }

    WaylandCompositor kwin;
    UserSystemd systemd;
    QString runtime;
    std::unique_ptr<QProcess> backend;
    std::unique_ptr<QProcess> frontend;
};

TEST_F(KdeShortcut, TwoLaunchesOneGroupNamedAfterTheApplicationAndNoSettingsOpened)
{
    const QString vesper = userCopy(e2e::appBinary());
    ASSERT_FALSE(vesper.isEmpty());
    ASSERT_TRUE(makeHome());
    const QStringList before = shortcutGroups();
    ASSERT_FALSE(before.isEmpty()) << "kglobalaccel does not answer on KWin's bus";

    static const QRegularExpression scope(
        QStringLiteral("^Identité : app\\.vesper\\.Vesper, dans la portée "
                       "(app-app\\.vesper\\.Vesper-(\\d+)\\.scope)$"));
    QStringList groups;
    for (int launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE(launch);
        QFile::remove(logPath());
        auto app = systemd.run(QStringLiteral("vesper-launch-%1").arg(launch), vesper, {},
                               sessionEnvironment());
        ASSERT_TRUE(app);
        QStringList log;
        const bool settled = QTest::qWaitFor(
            [&] {
                log = e2e::readLog(logPath());
                return log.contains(QStringLiteral("AppDelegate: Démarrage terminé")) &&
                       std::any_of(log.begin(), log.end(), [](const QString &line) {
                           return line.startsWith(QStringLiteral("Hotkey: raccourci par ")) ||
                                  line.startsWith(QStringLiteral("Hotkey: aucun moyen"));
                       });
            },
            kWaitMs);
        const QString shown = log.join(QLatin1Char('\n')) + QStringLiteral("\n--- output\n") +
                              QString::fromLocal8Bit(app->readAll());
        ASSERT_TRUE(settled) << shown.toStdString();

        // Moved by the user's systemd into the scope a launcher makes.
        qint64 pid = 0;
        QString unit;
        for (const QString &line : log) {
            if (const auto match = scope.match(line); match.hasMatch()) {
                unit = match.captured(1);
                pid = match.captured(2).toLongLong();
            }
        }
        ASSERT_GT(pid, 0) << shown.toStdString();
        QFile cgroup(QStringLiteral("/proc/%1/cgroup").arg(pid));
        ASSERT_TRUE(cgroup.open(QIODevice::ReadOnly));
        EXPECT_EQ(userUnitOfCgroup(cgroup.readAll()).toStdString(), unit.toStdString());

        // Bound from the group KDE keeps, without asking anything.
        EXPECT_TRUE(
            log.contains(QStringLiteral("Hotkey: raccourci du portail déjà lié : Meta+Alt+Space")))
            << shown.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Hotkey: raccourci par portail GlobalShortcuts")));
        EXPECT_FALSE(
            log.contains(QStringLiteral("Hotkey: liaison du raccourci demandée au bureau")));
        EXPECT_EQ(opened().toStdString(), "") << "the desktop's settings opened at launch";

        QStringList added = shortcutGroups();
        for (const QString &group : before)
            added.removeOne(group);
        ASSERT_EQ(added.size(), 1) << added.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(added.first().startsWith(kApplicationId)) << added.first().toStdString();
        EXPECT_TRUE(shortcutsOf(added.first()).contains(QStringLiteral("string \"dictation\"")));
        groups << added.first();

        ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->state() == QProcess::NotRunning; }, kWaitMs));
    }
    EXPECT_EQ(groups.at(0).toStdString(), groups.at(1).toStdString())
        << "one group across launches";

    // The user asks for the keys: KDE 5.27 opens its settings on that group.
    const QString tool = userCopy(QStringLiteral(VESPER_CHOOSE_KEYS_TOOL));
    ASSERT_FALSE(tool.isEmpty());
    auto choose = systemd.run(QStringLiteral("vesper-choose"), tool, {}, sessionEnvironment());
    ASSERT_TRUE(choose);
    ASSERT_TRUE(QTest::qWaitFor([&] { return choose->state() == QProcess::NotRunning; }, kWaitMs));
    const QString said = QString::fromLocal8Bit(choose->readAll());
    EXPECT_TRUE(said.contains(QStringLiteral("bound Meta+Alt+Space"))) << said.toStdString();
    // The back end answers, then its opener runs: what it writes comes after
    // the answer. Anything opened at a launch would be there too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened().isEmpty(); }, kWaitMs))
        << said.toStdString();
    EXPECT_EQ(
        opened().toStdString(),
        QStringLiteral("xdg-open systemsettings://kcm_keys/%1\n").arg(groups.at(0)).toStdString())
        << said.toStdString();
    QStringList added = shortcutGroups();
    for (const QString &group : before)
        added.removeOne(group);
    EXPECT_EQ(added.join(QLatin1Char(' ')).toStdString(), groups.at(0).toStdString());
}

} // namespace
} // namespace vesper
