// The GlobalShortcuts back end of the hotkey against the real portal frontend
// (xdg-desktop-portal) on a private session bus, with a test backend in this
// process standing in for the desktop: it binds the shortcut (or refuses),
// emits Activated and Deactivated, and closes the session as a desktop does.
#include "hotkey/fallbackhotkeysource.h"
#include "hotkey/hotkeymanager.h"
#include "hotkey/portalhotkeysource.h"
#include "support/recordinglog.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

namespace vesper {
namespace {

using namespace std::chrono_literals;

const QString kFrontend = QStringLiteral("/usr/libexec/xdg-desktop-portal");
const QString kBackendName = QStringLiteral("org.freedesktop.impl.portal.desktop.vespertest");
const QString kImplShortcuts = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");
const QString kImplSession = QStringLiteral("org.freedesktop.impl.portal.Session");
const QString kDesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
constexpr int kWaitMs = 15000;
const QString kBoundTrigger = QStringLiteral("Meta+Alt+Space");

struct Shortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const Shortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, Shortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace
} // namespace vesper

Q_DECLARE_METATYPE(vesper::Shortcut)
Q_DECLARE_METATYPE(QList<vesper::Shortcut>)

namespace vesper {
namespace {

/// The desktop's side of the portal, as the frontend calls it.
class TestBackend : public QDBusVirtualObject
{
public:
    /// What BindShortcuts answers: 0 bound, 1 refused by the user.
    std::uint32_t bindResponse = 0;
    QStringList calls;    ///< method names, in order
    QStringList sessions; ///< session handles created
    QList<Shortcut> asked;

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QVariantList args = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            const QVariantMap properties{{QStringLiteral("version"), QVariant::fromValue(1u)}};
            if (member == QLatin1String("GetAll"))
                connection.send(message.createReply(QVariant(properties)));
            else
                connection.send(message.createReply(
                    QVariant::fromValue(QDBusVariant(properties.value(args.value(1).toString())))));
            return true;
        }
        if (message.interface() == kImplSession && member == QLatin1String("Close")) {
            calls << member;
            connection.send(message.createReply());
            return true;
        }
        if (message.interface() != kImplShortcuts)
            return false;
        calls << member;
        const auto respond = [&](std::uint32_t response, const QVariantMap &results) {
            connection.send(message.createReply({QVariant::fromValue(response), results}));
        };
        if (member == QLatin1String("CreateSession")) {
            sessions << args.value(1).value<QDBusObjectPath>().path();
            respond(0, {});
        } else if (member == QLatin1String("BindShortcuts")) {
            asked = qdbus_cast<QList<Shortcut>>(args.value(2));
            QList<Shortcut> bound;
            for (Shortcut shortcut : asked) {
                shortcut.properties.insert(QStringLiteral("trigger_description"), kBoundTrigger);
                bound << shortcut;
            }
            respond(bindResponse, bindResponse == 0 ? QVariantMap{{QStringLiteral("shortcuts"),
                                                                   QVariant::fromValue(bound)}}
                                                    : QVariantMap{});
        } else {
            connection.send(message.createErrorReply(QDBusError::NotSupported, member));
        }
        return true;
    }
};

class GlobalShortcutsPortal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(kFrontend) ||
            QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "xdg-desktop-portal or dbus-daemon is not installed";
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<QList<Shortcut>>();
        ASSERT_TRUE(m_dir.isValid());
        QFile portal(m_dir.path() + QStringLiteral("/vespertest.portal"));
        ASSERT_TRUE(portal.open(QIODevice::WriteOnly));
        portal.write("[portal]\nDBusName=" + kBackendName.toUtf8() +
                     "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\n"
                     "UseIn=vespertest\n");
        portal.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), m_dir.path());
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("vespertest"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_bus.setProcessEnvironment(env);
        m_bus.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        ASSERT_TRUE(m_bus.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_bus.canReadLine(); }, kWaitMs));
        m_address = QString::fromUtf8(m_bus.readLine().trimmed());

        // The backend's name exists before the frontend looks for it.
        m_backendBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("vesper-test-backend")));
        ASSERT_TRUE(m_backendBus->isConnected());
        ASSERT_TRUE(
            m_backendBus->registerVirtualObject(kDesktopPath, &backend, QDBusConnection::SubPath));
        ASSERT_TRUE(m_backendBus->registerService(kBackendName));

        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_frontend.setProcessEnvironment(env);
        m_frontend.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_frontend.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_frontend.start(kFrontend, {QStringLiteral("-r")});
        ASSERT_TRUE(m_frontend.waitForStarted(5000));

        m_client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("vesper-test-client")));
        ASSERT_TRUE(m_client->isConnected());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return m_client->interface()
                    ->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"))
                    .value();
            },
            kWaitMs))
            << "the portal frontend never took its name";
    }

    void TearDown() override
    {
        manager.reset();
        for (QProcess *process : {&m_frontend, &m_bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
        if (m_backendBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("vesper-test-backend"));
        if (m_client)
            QDBusConnection::disconnectFromBus(QStringLiteral("vesper-test-client"));
    }

    /// The desktop emits a signal of its backend interface.
    void emitBackend(const QString &path, const QString &interface, const QString &name,
                     const QVariantList &args = {})
    {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(args);
        ASSERT_TRUE(m_backendBus->send(signal));
    }
    void shortcut(const char *name)
    {
        emitBackend(kDesktopPath, kImplShortcuts, QLatin1String(name),
                    {QVariant::fromValue(QDBusObjectPath(backend.sessions.last())),
                     PortalHotkeySource::shortcutId(), QVariant::fromValue(qulonglong(1)),
                     QVariantMap{}});
    }

    std::unique_ptr<PortalHotkeySource> portalSource()
    {
        return std::make_unique<PortalHotkeySource>(*m_client, 10s);
    }
    void makeManager(std::unique_ptr<HotkeyEventSource> source)
    {
        manager = std::make_unique<HotkeyManager>(std::move(source), kTimings);
    }
    bool registerCounting()
    {
        return manager->registerHotkey(
            false, 0, 0, [this] { ++downs; }, [this] { ++ups; });
    }

    static constexpr HotkeyTimings kTimings{0ms, 30s, 50ms};
    TestBackend backend;
    std::unique_ptr<HotkeyManager> manager;
    int downs = 0;
    int ups = 0;

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_frontend;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_backendBus;
    std::unique_ptr<QDBusConnection> m_client;
};

TEST_F(GlobalShortcutsPortal, BindsOneShortcutAndActivatedDeactivatedArePressAndRelease)
{
    test::RecordingLog log;
    makeManager(portalSource());
    ASSERT_TRUE(registerCounting());
    EXPECT_EQ(backend.calls,
              (QStringList{QStringLiteral("CreateSession"), QStringLiteral("BindShortcuts")}));
    ASSERT_EQ(backend.asked.size(), 1);
    EXPECT_EQ(backend.asked.first().id, PortalHotkeySource::shortcutId());
    EXPECT_EQ(backend.asked.first().properties.value(QStringLiteral("description")).toString(),
              QStringLiteral("Dictée (maintenir)"));
    EXPECT_EQ(
        backend.asked.first().properties.value(QStringLiteral("preferred_trigger")).toString(),
        QStringLiteral("LOGO+ALT+space"));
    EXPECT_EQ(manager->currentChordName(), kBoundTrigger);

    shortcut("Activated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return downs == 1; }, kWaitMs));
    shortcut("Deactivated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ups == 1; }, kWaitMs));

    const QStringList lines = log.lines();
    const auto at = [&](const char *line) { return lines.indexOf(QString::fromUtf8(line)); };
    EXPECT_LT(at("Hotkey: raccourci du portail lié : Meta+Alt+Space"),
              at("Hotkey: Event tap enregistré avec succès"));
    EXPECT_GE(at("Hotkey: raccourci du portail lié : Meta+Alt+Space"), 0);
    EXPECT_LT(at("Hotkey: Event tap enregistré avec succès"), at("Hotkey: Option+Fn PRESSÉ"));
    EXPECT_LT(at("Hotkey: Option+Fn PRESSÉ"), at("Hotkey: Option+Fn RELÂCHÉ"));
}

TEST_F(GlobalShortcutsPortal, ARefusedBindingFallsThroughToTheNextBackEnd)
{
    backend.bindResponse = 1;
    test::RecordingLog log;
    int nextStarts = 0;
    struct Next : HotkeyEventSource {
        int *starts;
        explicit Next(int *s)
            : starts(s)
        {
        }
        bool start(const HotkeyChord &, Callbacks) override { return ++*starts > 0; }
        void stop() override {}
        bool isEnabled() override { return true; }
        bool enable() override { return true; }
    };
    std::vector<FallbackHotkeySource::Candidate> candidates{
        {QStringLiteral("portail GlobalShortcuts"), [this] { return portalSource(); }},
        {QStringLiteral("suivant"), [&] { return std::make_unique<Next>(&nextStarts); }}};
    auto fallback = std::make_unique<FallbackHotkeySource>(std::move(candidates));
    FallbackHotkeySource *chain = fallback.get();
    makeManager(std::move(fallback));
    ASSERT_TRUE(registerCounting());
    EXPECT_EQ(nextStarts, 1);
    EXPECT_EQ(chain->activeName(), QStringLiteral("suivant"));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Hotkey: portail GlobalShortcuts indisponible — liaison refusée par l'utilisateur")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Hotkey: portail GlobalShortcuts indisponible, essai du suivant")));
    EXPECT_TRUE(manager->currentChordName() == QStringLiteral("Alt + Super"));
}

TEST_F(GlobalShortcutsPortal, AClosedSessionIsOpenedAgainByTheHealthCheck)
{
    test::RecordingLog log;
    makeManager(portalSource());
    ASSERT_TRUE(registerCounting());
    ASSERT_EQ(backend.sessions.size(), 1);

    // Held when the desktop closes the session: released, then bound again.
    shortcut("Activated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return downs == 1; }, kWaitMs));
    emitBackend(backend.sessions.first(), kImplSession, QStringLiteral("Closed"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return backend.sessions.size() == 2; }, kWaitMs))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(ups, 1);
    EXPECT_TRUE(
        log.contains(QStringLiteral("Hotkey: session GlobalShortcuts fermée par le bureau")));

    // The new session delivers.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return manager->currentChordName() == kBoundTrigger; }, kWaitMs));
    shortcut("Activated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return downs == 2; }, kWaitMs));
    shortcut("Deactivated");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ups == 2; }, kWaitMs));
}

} // namespace
} // namespace vesper
