// The application id the desktop portal knows Vesper by: the unit names the
// portal reads it from, and the way to it — the portal's host registry, the
// unit Vesper was launched in, or a scope the user's systemd moves it into.
// The registry and systemd are stand-ins on a private bus (a dbus-daemon
// started here): this is the logic's test; the KDE end-to-end test runs the
// real user systemd and the real portal.
#include "desktop/applicationidentity.h"
#include "desktop/portalclient.h"
#include "support/recordinglog.h"
#include "support/sessionbus.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <optional>
#include <sys/prctl.h>

namespace vesper {
namespace {

// Upper bound in milliseconds for every wait here: the settled signal, the systemd calls, the
// portal's answer and the dbus-daemon's exit.
constexpr int kWaitMs = 10000;
// Process id handed to ApplicationIdentity; the scope name, the PIDs property and the expected
// unit all derive from it, e.g. app-app.vesper.Vesper-4242.scope.
constexpr qint64 kPid = 4242;
// Cgroup v2 line prefix down to the user manager's app.slice; appending a unit name and a newline
// gives a line as userUnitOfCgroup reads it.
const QString kUserManager =
    QStringLiteral("0::/user.slice/user-1000.slice/user@1000.service/app.slice/");

TEST(ApplicationIdOfUnit, ReadsTheIdAsThePortalDoes)
{
    struct Case {
        const char *unit;
        const char *id;
    };
    // A trailing -suffix or @instance after the id is dropped, the launcher prefixes gnome- and
    // flatpak- are skipped, and systemd's \x2d escape becomes a hyphen in the id.
    const Case cases[] = {
        {"app-app.vesper.Vesper-4242.scope", "app.vesper.Vesper"},
        {"app-app.vesper.Vesper@autostart.service", "app.vesper.Vesper"},
        {"app-app.vesper.Vesper-autostart.service", "app.vesper.Vesper"},
        {"app-gnome-app.vesper.Vesper-4242.scope", "app.vesper.Vesper"},
        {"app-org.kde.konsole-2f3a9c.scope", "org.kde.konsole"},
        {"app-flatpak-org.example.App-12.scope", "org.example.App"},
        {"app-org.gnome.Evolution\\x2dalarm\\x2dnotify-2437.scope",
         "org.gnome.Evolution-alarm-notify"},
        // No id: a name with fewer than two dots, or not a launcher's unit.
        {"app-vesper@autostart.service", ""},
        {"app-vesper-12.scope", ""},
        {"session-2.scope", ""},
        {"run-u12.service", ""},
        {"init.scope", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(applicationIdOfUnit(QString::fromUtf8(c.unit)), QString::fromUtf8(c.id))
            << c.unit;
    // applicationScopeName and applicationIdOfUnit round-trip: the scope made for kPid reads back
    // as kApplicationId.
    EXPECT_EQ(applicationIdOfUnit(applicationScopeName(kPid)), kApplicationId);
    EXPECT_EQ(applicationScopeName(kPid), QStringLiteral("app-app.vesper.Vesper-4242.scope"));
}

TEST(UserUnitOfCgroup, TheUnitBelowTheUserManager)
{
    struct Case {
        const char *cgroup;
        const char *unit;
    };
    const Case cases[] = {
        // cgroup v2
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-org.kde.konsole-2f3a.scope\n",
         "app-org.kde.konsole-2f3a.scope"},
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-app.vesper.Vesper@autostart.service\n",
         "app-app.vesper.Vesper@autostart.service"},
        {"0::/user.slice/user-1000.slice/user@1000.service/session.slice/"
         "plasma-plasmashell.service\n",
         "plasma-plasmashell.service"},
        // a login session's scope, the manager itself, no systemd
        {"0::/user.slice/user-1000.slice/session-2.scope\n", ""},
        {"0::/user.slice/user-1000.slice/user@1000.service/init.scope\n", "init.scope"},
        {"0::/\n", ""},
        {"", ""},
        // cgroup v1, and a hybrid set-up whose unified line names no unit
        {"12:pids:/user.slice\n1:name=systemd:/user.slice/user-1000.slice/user@1000.service/"
         "app.slice/app-app.vesper.Vesper-9.scope\n",
         "app-app.vesper.Vesper-9.scope"},
        {"9:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-org.kde.konsole-1.scope\n0::/\n",
         "app-org.kde.konsole-1.scope"},
    };
    // In the hybrid case the name=systemd line wins over a unified 0::/ line that names nothing.
    for (const Case &c : cases)
        EXPECT_EQ(userUnitOfCgroup(QByteArray(c.cgroup)), QString::fromUtf8(c.unit)) << c.cgroup;
}

/// The portal's host application registry (xdg-desktop-portal 1.19.4): it
/// takes the id, refuses it, or is absent (an older portal); it may keep
/// its answer back. Other portal calls are recorded in order.
class FakePortal : public QDBusVirtualObject
{
public:
    // How Register is answered: an empty reply, the portal's Failed error with its message, or
    // UnknownMethod as from a portal without the registry.
    enum class Registry { Takes, Refuses, Absent };
    Registry registry = Registry::Absent;
    // When set, Register's answer is kept in heldAnswer instead of being sent, so the test decides
    // when registration completes.
    bool holdRegister = false;
    QDBusMessage heldAnswer;
    QStringList calls; ///< "Register app.vesper.Vesper", then other methods' names

    QString introspect(const QString &) const override { return {}; }
    // Every call to the portal's object path lands here; calls other than Register get an empty
    // reply at once, so a caller never waits on them.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QLatin1String("Register")) {
            calls << message.member();
            connection.send(message.createReply());
            return true;
        }
        // Records the id argument, so tests can check which id was offered for registration.
        calls << QStringLiteral("Register ") + message.arguments().value(0).toString();
        QDBusMessage answer;
        switch (registry) {
        case Registry::Takes:
            answer = message.createReply();
            break;
        case Registry::Refuses:
            answer = message.createErrorReply(
                QStringLiteral("org.freedesktop.portal.Error.Failed"),
                QStringLiteral(
                    "Could not register app ID: App info not found for 'app.vesper.Vesper'"));
            break;
        case Registry::Absent:
            answer = message.createErrorReply(QDBusError::UnknownMethod,
                                              QStringLiteral("No such interface"));
            break;
        }
        // Register is still recorded in calls even when its answer is held back.
        if (holdRegister)
            heldAnswer = answer;
        else
            connection.send(answer);
        return true;
    }
};

/// The user's systemd: StartTransientUnit moves the process into the scope
/// (the cgroup the identity reads), then the job ends with `result`.
class FakeSystemd : public QDBusVirtualObject
{
public:
    // Result carried by JobRemoved; only "done" moves the process, by rewriting *cgroup to the new
    // scope's line.
    QString result = QStringLiteral("done");
    // Sends JobRemoved before the StartTransientUnit reply, an order the identity must handle
    // without missing the job's end.
    bool jobEndsBeforeAnswer = false;
    // Points at the fixture's cgroup, set in SetUp; the identity reads the same bytes through its
    // cgroup callback.
    QByteArray *cgroup = nullptr;
    QStringList calls;
    QString unitName;
    QString mode;
    QVariantMap properties;

    QString introspect(const QString &) const override { return {}; }
    // Records every call; methods other than StartTransientUnit, such as Subscribe and
    // Unsubscribe, get an empty reply.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        calls << message.member();
        if (message.member() != QLatin1String("StartTransientUnit")) {
            connection.send(message.createReply());
            return true;
        }
        const QVariantList args = message.arguments();
        unitName = args.value(0).toString();
        mode = args.value(1).toString();
        // The third argument is an a(sv) array of unit properties; each pair is unpacked into
        // properties.
        const QDBusArgument list = args.value(2).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString name;
            QDBusVariant value;
            list.beginStructure();
            list >> name >> value;
            list.endStructure();
            QVariant plain = value.variant();
            // A value still wrapped as a QDBusArgument, such as the au array of PIDs, is cast to
            // QList<uint> so tests can compare it.
            if (plain.canConvert<QDBusArgument>())
                plain = QVariant::fromValue(qdbus_cast<QList<uint>>(plain));
            properties.insert(name, plain);
        }
        list.endArray();

        const QDBusObjectPath job(QStringLiteral("/org/freedesktop/systemd1/job/7"));
        if (result == QLatin1String("done"))
            *cgroup = (kUserManager + unitName + QLatin1Char('\n')).toUtf8();
        QDBusMessage removed = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/systemd1"),
            QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("JobRemoved"));
        // JobRemoved carries the job id, the job path, the unit name and the result, in that
        // order.
        removed << 7u << QVariant::fromValue(job) << unitName << result;
        const QDBusMessage reply = message.createReply(QVariant::fromValue(job));
        if (jobEndsBeforeAnswer) {
            connection.send(removed);
            connection.send(reply);
        } else {
            connection.send(reply);
            connection.send(removed);
        }
        return true;
    }
};

class IdentityTest : public ::testing::Test
{
protected:
    // Each test gets its own dbus-daemon; the portal object is exported on its own named
    // connection before any identity starts, so Register always has a receiver.
    void SetUp() override
    {
        if (!vesper::test::dbusDaemonAvailable())
            GTEST_SKIP() << "dbus-daemon is not installed";
        m_address = vesper::test::startDBusDaemon(m_bus);
        ASSERT_FALSE(m_address.isEmpty()) << "the private session bus did not start";
        QDBusConnection portalBus = connect(QStringLiteral("identity-test-portal"));
        ASSERT_TRUE(portalBus.registerVirtualObject(
            QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        ASSERT_TRUE(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        // Systemd writes into this fixture's cgroup whether or not startSystemd is called.
        systemd.cgroup = &cgroup;
    }

    // The named connections are dropped before the daemon is killed.
    void TearDown() override
    {
        for (const QString &name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.kill();
            m_bus.waitForFinished(kWaitMs);
        }
    }

    // Records each name so TearDown can disconnect it; connecting again under a name already open
    // returns that connection, as repeated establish calls do.
    QDBusConnection connect(const QString &name)
    {
        m_connections << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

    /// The user's systemd on the bus.
    void startSystemd()
    {
        // Systemd gets its own connection and is on the bus only in tests that call this.
        QDBusConnection bus = connect(QStringLiteral("identity-test-systemd"));
        ASSERT_TRUE(
            bus.registerVirtualObject(QStringLiteral("/org/freedesktop/systemd1"), &systemd));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.systemd1")));
    }

    /// Vesper, as process kPid whose cgroup is `cgroup`: the outcome.
    std::optional<ApplicationIdentity::Outcome> establish()
    {
        ApplicationIdentity identity(connect(QStringLiteral("identity-test-app")), kPid,
                                     [this] { return cgroup; });
        QSignalSpy settled(&identity, &ApplicationIdentity::settled);
        identity.start();
        if (!QTest::qWaitFor([&] { return settled.count() == 1; }, kWaitMs))
            return std::nullopt;
        // The outcome is the settled signal's first argument.
        return settled.first().value(0).value<ApplicationIdentity::Outcome>();
    }

    FakePortal portal;
    FakeSystemd systemd;
    QByteArray cgroup;
    QString m_address;

private:
    QProcess m_bus;
    QStringList m_connections;
};

TEST_F(IdentityTest, ThePortalsRegistryTakesTheIdAndNothingMoves)
{
    startSystemd();
    portal.registry = FakePortal::Registry::Takes;
    // The cgroup names another application's unit, yet a taken registration leaves it alone.
    cgroup = (kUserManager + QStringLiteral("app-org.kde.konsole-1.scope\n")).toUtf8();
    test::RecordingLog log;
    EXPECT_EQ(establish(), ApplicationIdentity::Outcome::Registered);
    EXPECT_EQ(portal.calls, QStringList{QStringLiteral("Register app.vesper.Vesper")});
    EXPECT_TRUE(systemd.calls.isEmpty());
    EXPECT_TRUE(
        log.contains(QStringLiteral("Identité : app.vesper.Vesper, enregistré auprès du portail")));
}

// Without the registry (or when it refuses), the unit Vesper runs in: named
// after the id, it stays; else the user's systemd moves Vesper into the scope
// a launcher would have made.
TEST_F(IdentityTest, WithoutTheRegistryTheUnitNamesTheApplication)
{
    startSystemd();
    struct Case {
        const char *how;
        FakePortal::Registry registry;
        const char *unit;
        bool jobEndsBeforeAnswer;
        ApplicationIdentity::Outcome outcome;
    };
    using O = ApplicationIdentity::Outcome;
    const Case cases[] = {
        {"launched from the desktop", FakePortal::Registry::Absent,
         "app-app.vesper.Vesper-31.scope", false, O::AlreadyInUnit},
        {"autostart", FakePortal::Registry::Absent, "app-app.vesper.Vesper@autostart.service",
         false, O::AlreadyInUnit},
        {"registry refuses, launched from the desktop", FakePortal::Registry::Refuses,
         "app-app.vesper.Vesper-31.scope", false, O::AlreadyInUnit},
        {"from a terminal", FakePortal::Registry::Absent, "app-org.kde.konsole-2f3a.scope", false,
         O::ScopeStarted},
        {"from a terminal, the job ends before its answer", FakePortal::Registry::Absent,
         "app-org.kde.konsole-2f3a.scope", true, O::ScopeStarted},
        {"older autostart entry", FakePortal::Registry::Refuses, "app-vesper@autostart.service",
         false, O::ScopeStarted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        portal.registry = c.registry;
        portal.calls.clear();
        systemd.calls.clear();
        systemd.properties.clear();
        systemd.jobEndsBeforeAnswer = c.jobEndsBeforeAnswer;
        // The cgroup is rebuilt for each case, as FakeSystemd may have rewritten it in the
        // previous one.
        cgroup = (kUserManager + QString::fromUtf8(c.unit) + QLatin1Char('\n')).toUtf8();
        test::RecordingLog log;
        // On a mismatch the recorded log is printed, to show which step the identity took.
        EXPECT_EQ(establish(), c.outcome) << log.lines().join(QLatin1Char('\n')).toStdString();
        // systemd keeps a subscription until told: the identity ends its own.
        if (c.outcome == O::ScopeStarted) {
            // Unsubscribe may come after settled, so it is waited for rather than checked at once.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return systemd.calls.contains(QStringLiteral("Unsubscribe")); }, kWaitMs));
        }
        // Register is tried first in every case, whatever the registry answers.
        EXPECT_EQ(portal.calls, QStringList{QStringLiteral("Register app.vesper.Vesper")});
        EXPECT_EQ(log.contains(QStringLiteral(
                      "Identité : le portail refuse d'enregistrer app.vesper.Vesper — Could not "
                      "register app ID: App info not found for 'app.vesper.Vesper'")),
                  c.registry == FakePortal::Registry::Refuses);
        // A unit already named after the id is kept: systemd is never called.
        if (c.outcome == O::AlreadyInUnit) {
            EXPECT_TRUE(systemd.calls.isEmpty());
            EXPECT_TRUE(log.contains(QStringLiteral("Identité : app.vesper.Vesper, lancé dans ") +
                                     QString::fromUtf8(c.unit)));
            continue;
        }
        // Subscribe comes before StartTransientUnit, so JobRemoved is received even when it
        // precedes the reply.
        EXPECT_EQ(systemd.calls,
                  (QStringList{QStringLiteral("Subscribe"), QStringLiteral("StartTransientUnit"),
                               QStringLiteral("Unsubscribe")}));
        // The scope is named after kPid, not after the unit found in the cgroup.
        EXPECT_EQ(systemd.unitName, QStringLiteral("app-app.vesper.Vesper-4242.scope"));
        // Mode "fail" asks systemd to fail the job rather than replace a conflicting one.
        EXPECT_EQ(systemd.mode, QStringLiteral("fail"));
        // The scope takes this process by id and is placed in the user manager's app.slice.
        EXPECT_EQ(systemd.properties.value(QStringLiteral("PIDs")).value<QList<uint>>(),
                  QList<uint>{4242u});
        EXPECT_EQ(systemd.properties.value(QStringLiteral("Slice")).toString(),
                  QStringLiteral("app.slice"));
        EXPECT_TRUE(log.contains(QStringLiteral(
            "Identité : app.vesper.Vesper, dans la portée app-app.vesper.Vesper-4242.scope")));
    }
}

// No user systemd (a session without it), or a scope that did not take the
// process: the portal knows no id, as before; said in the log, nothing fails.
TEST_F(IdentityTest, WithoutTheUsersSystemdThePortalKnowsNoIdAndItIsSaid)
{
    // The cgroup names no unit and no systemd is on the bus, so StartTransientUnit has no
    // receiver.
    cgroup = "0::/\n";
    test::RecordingLog log;
    EXPECT_EQ(establish(), ApplicationIdentity::Outcome::Unknown);
    const QStringList lines = log.lines();
    // The D-Bus error between the parentheses varies, so only the line's start and end are
    // checked.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("Identité : pas de systemd utilisateur pour la "
                                              "portée app-app.vesper.Vesper-4242.scope (")) &&
               line.endsWith(QStringLiteral(") ; le portail ne connaît pas app.vesper.Vesper"));
    })) << lines.join(QLatin1Char('\n')).toStdString();

    // Systemd now answers, but the job's result is "failed": the cgroup is not rewritten, so the
    // reread still finds no unit.
    startSystemd();
    systemd.result = QStringLiteral("failed");
    EXPECT_EQ(establish(), ApplicationIdentity::Outcome::Unknown);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Identité : la portée app-app.vesper.Vesper-4242.scope n'a pas pris le processus (failed, "
        "unité aucune) ; le portail ne connaît pas app.vesper.Vesper")));
}

// The portal reads who asks at the first request: a request made while the
// registration is under way goes out after it.
TEST_F(IdentityTest, PortalRequestsWaitForTheIdentity)
{
    // Register is taken but left unanswered until the test sends heldAnswer.
    portal.registry = FakePortal::Registry::Takes;
    portal.holdRegister = true;
    const QDBusConnection app = connect(QStringLiteral("identity-test-process"));
    // The identity is set up on the same connection the client uses.
    ApplicationIdentity::establish(app);
    PortalClient client(app);
    bool answered = false;
    // Ping is issued while Register is pending, so PortalClient must hold it back.
    client.call(QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Ping"),
                {}, [&](const QString &) { answered = true; });
    // A call sent after the request on the same connection: were the request
    // not held back, it would arrive first.
    app.asyncCall(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                 QStringLiteral("/org/freedesktop/portal/desktop"),
                                                 QStringLiteral("org.example.Test"),
                                                 QStringLiteral("Marker")));
    // Marker, sent after Ping, has reached the portal while Ping has not: this is the proof that
    // Ping was held.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return portal.calls.contains(QStringLiteral("Marker")); }, kWaitMs));
    EXPECT_EQ(portal.calls, (QStringList{QStringLiteral("Register app.vesper.Vesper"),
                                         QStringLiteral("Marker")}));

    // The held answer is sent from the portal's own connection, opened again by its name.
    ASSERT_TRUE(QDBusConnection(QStringLiteral("identity-test-portal")).send(portal.heldAnswer));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, kWaitMs));
    // Once Register is answered, the held Ping goes out and is answered.
    EXPECT_EQ(portal.calls, (QStringList{QStringLiteral("Register app.vesper.Vesper"),
                                         QStringLiteral("Marker"), QStringLiteral("Ping")}));
}

} // namespace
} // namespace vesper
