// The RemoteDesktop paste back end against the real portal frontend
// (xdg-desktop-portal) on a private session bus, with a test backend in this
// process standing in for the desktop: it answers the consent as the test
// says, records the keys the frontend forwards and can close the session the
// way a desktop does.
#include "output/portal/remotedesktopkeysynthesizer.h"
#include "support/recordinglog.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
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
const QString kImplRemoteDesktop = QStringLiteral("org.freedesktop.impl.portal.RemoteDesktop");
const QString kImplSession = QStringLiteral("org.freedesktop.impl.portal.Session");
constexpr int kWaitMs = 15000;

/// The desktop's side of the portal, as the frontend calls it.
class TestBackend : public QDBusVirtualObject
{
public:
    /// What Start answers: 0 granted, 1 refused by the user.
    std::uint32_t startResponse = 0;
    /// Start waits for answerStart(): the user has not answered the dialog yet.
    bool holdStart = false;
    QDBusMessage heldStart;
    QStringList calls;                         ///< method names, in order
    std::vector<std::pair<int, uint>> keys;    ///< (evdev code, state), in order
    std::vector<std::pair<int, uint>> keysyms; ///< (keysym, state), in order
    QStringList sessions;                      ///< session handles created
    std::uint32_t selectedTypes = 0;

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QVariantList args = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            // The frontend offers RemoteDesktop only beside ScreenCast.
            const QVariantMap properties{
                {QStringLiteral("AvailableDeviceTypes"), QVariant::fromValue(7u)},
                {QStringLiteral("AvailableSourceTypes"), QVariant::fromValue(1u)},
                {QStringLiteral("AvailableCursorModes"), QVariant::fromValue(1u)},
                {QStringLiteral("version"), QVariant::fromValue(1u)}};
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
        if (message.interface() != kImplRemoteDesktop)
            return false;
        calls << member;
        const auto respond = [&](std::uint32_t response, const QVariantMap &results) {
            connection.send(message.createReply({QVariant::fromValue(response), results}));
        };
        if (member == QLatin1String("CreateSession")) {
            sessions << args.value(1).value<QDBusObjectPath>().path();
            respond(0, {});
        } else if (member == QLatin1String("SelectDevices")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(3));
            selectedTypes = options.value(QStringLiteral("types")).toUInt();
            respond(0, {});
        } else if (member == QLatin1String("Start")) {
            if (holdStart) {
                heldStart = message;
                return true;
            }
            respond(startResponse, startResponse == 0 ? QVariantMap{{QStringLiteral("devices"),
                                                                     QVariant::fromValue(1u)}}
                                                      : QVariantMap{});
        } else if (member == QLatin1String("NotifyKeyboardKeycode")) {
            keys.emplace_back(args.value(2).toInt(), args.value(3).toUInt());
            connection.send(message.createReply());
        } else if (member == QLatin1String("NotifyKeyboardKeysym")) {
            keysyms.emplace_back(args.value(2).toInt(), args.value(3).toUInt());
            connection.send(message.createReply());
        } else {
            connection.send(message.createErrorReply(QDBusError::NotSupported, member));
        }
        return true;
    }
};

class RemoteDesktopPortal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFileInfo::exists(kFrontend) ||
            QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "xdg-desktop-portal or dbus-daemon is not installed";
        ASSERT_TRUE(m_dir.isValid());
        QFile portal(m_dir.path() + QStringLiteral("/vespertest.portal"));
        ASSERT_TRUE(portal.open(QIODevice::WriteOnly));
        portal.write("[portal]\nDBusName=" + kBackendName.toUtf8() +
                     "\nInterfaces=org.freedesktop.impl.portal.ScreenCast;"
                     "org.freedesktop.impl.portal.RemoteDesktop;\nUseIn=vespertest\n");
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
        ASSERT_TRUE(m_backendBus->registerVirtualObject(
            QStringLiteral("/org/freedesktop/portal/desktop"), &backend, QDBusConnection::SubPath));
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
        qputenv("XKB_DEFAULT_LAYOUT", "us");
        qunsetenv("XKB_DEFAULT_VARIANT");
    }

    void TearDown() override
    {
        synthesizer.reset();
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

    void makeSynthesizer(std::chrono::milliseconds consentTimeout = 10s)
    {
        RemoteDesktopOptions options;
        options.consentTimeout = consentTimeout;
        options.consentNoticeDelay = 100ms;
        synthesizer = makeRemoteDesktopKeySynthesizer(*m_client, options, nullptr);
        ASSERT_TRUE(synthesizer);
        QObject::connect(synthesizer.get(), &KeySynthesizer::accessChanged,
                         [this](KeyboardAccess access) {
                             accesses.push_back(access);
                             if (access != KeyboardAccess::AwaitingConsent)
                                 consents.push_back(access == KeyboardAccess::Granted);
                         });
    }

    /// The user answers the held consent dialog.
    void answerStart(std::uint32_t response)
    {
        ASSERT_EQ(backend.heldStart.type(), QDBusMessage::MethodCallMessage);
        QDBusConnection backendBus(QStringLiteral("vesper-test-backend"));
        const QVariantMap results =
            response == 0 ? QVariantMap{{QStringLiteral("devices"), QVariant::fromValue(1u)}}
                          : QVariantMap{};
        ASSERT_TRUE(backendBus.send(
            backend.heldStart.createReply({QVariant::fromValue(response), results})));
    }

    /// Ctrl down, V down, V up, Ctrl up (evdev codes of a US keyboard).
    static std::vector<std::pair<int, uint>> ctrlV()
    {
        return {{29, 1}, {47, 1}, {47, 0}, {29, 0}};
    }

    TestBackend backend;
    std::unique_ptr<KeySynthesizer> synthesizer;
    std::vector<bool> consents; ///< the user's answers, as the back end reported them
    std::vector<KeyboardAccess> accesses;
    std::unique_ptr<QDBusConnection> m_client;

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_frontend;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_backendBus;
};

/// Asks for `chord` and waits for the answer.
static std::optional<KeysResult> paste(KeySynthesizer &synthesizer,
                                       PasteChord chord = PasteChord::ControlV)
{
    std::optional<KeysResult> result;
    synthesizer.sendPasteChord(chord, [&](KeysResult r) { result = r; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000))
        return std::nullopt;
    return result;
}

TEST_F(RemoteDesktopPortal, OpensOneSessionAtLaunchAndSendsCtrlVInOrder)
{
    makeSynthesizer();
    // Opened at launch: the consent is asked before any paste.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !consents.empty(); }, kWaitMs));
    EXPECT_EQ(consents, std::vector<bool>{true});
    EXPECT_EQ(backend.calls,
              (QStringList{QStringLiteral("CreateSession"), QStringLiteral("SelectDevices"),
                           QStringLiteral("Start")}));
    EXPECT_EQ(backend.selectedTypes, 1u) << "the keyboard alone is asked for";

    ASSERT_EQ(paste(*synthesizer), KeysResult::Sent);
    EXPECT_EQ(backend.keys, ctrlV()) << "Sent is told once every key is taken";

    // The same session serves the next paste.
    ASSERT_EQ(paste(*synthesizer), KeysResult::Sent);
    EXPECT_EQ(backend.keys.size(), 8u);
    EXPECT_EQ(backend.sessions.size(), 1);
}

TEST_F(RemoteDesktopPortal, TypesByKeysymAndGivesTerminalsControlShiftV)
{
    // The French layout (no compositor here: the named one) has é plainly
    // and € with AltGr.
    qputenv("XKB_DEFAULT_LAYOUT", "fr");
    makeSynthesizer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !consents.empty(); }, kWaitMs));

    // The desktop finds each keysym in the user's layout: one press and one
    // release per character, a line break as Return, in order.
    std::optional<KeysResult> typed;
    synthesizer->typeText(QStringLiteral("é€\n"), [&](KeysResult r) { typed = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return typed.has_value(); }, kWaitMs));
    EXPECT_EQ(*typed, KeysResult::Sent);
    EXPECT_EQ(backend.keysyms,
              (std::vector<std::pair<int, uint>>{
                  {0xe9, 1}, {0xe9, 0}, {0x20ac, 1}, {0x20ac, 0}, {0xff0d, 1}, {0xff0d, 0}}));
    EXPECT_TRUE(backend.keys.empty()) << "typing needs no key code";

    // A terminal's chord: Shift (evdev 42) around V inside Control.
    ASSERT_EQ(paste(*synthesizer, PasteChord::ControlShiftV), KeysResult::Sent);
    EXPECT_EQ(backend.keys, (std::vector<std::pair<int, uint>>{
                                {29, 1}, {42, 1}, {47, 1}, {47, 0}, {42, 0}, {29, 0}}));
}

TEST_F(RemoteDesktopPortal, ATextWithCharactersBeyondTheLayoutIsRefusedWholeBeforeAnyKey)
{
    // The desktop would drop é on the US layout: nothing of the text is sent.
    makeSynthesizer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !consents.empty(); }, kWaitMs));
    EXPECT_EQ(synthesizer->untypeable(QStringLiteral("Élève à l'école")), QStringLiteral("Éèàé"));
    EXPECT_EQ(synthesizer->untypeable(QStringLiteral("Hello, world!\n")), QString());
    std::optional<KeysResult> typed;
    synthesizer->typeText(QStringLiteral("Une élève"), [&](KeysResult r) { typed = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return typed.has_value(); }, kWaitMs));
    EXPECT_EQ(*typed, KeysResult::Unavailable);
    QTest::qWait(50);
    EXPECT_TRUE(backend.keysyms.empty());
    EXPECT_TRUE(backend.keys.empty());
}

TEST_F(RemoteDesktopPortal, ARefusedConsentIsReportedAndNoKeyIsSent)
{
    backend.startResponse = 1;
    test::RecordingLog log;
    makeSynthesizer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !consents.empty(); }, kWaitMs));
    EXPECT_EQ(consents, std::vector<bool>{false});
    EXPECT_EQ(synthesizer->access(), KeyboardAccess::Refused) << "keyboard access is missing";
    EXPECT_TRUE(log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("refusé")))
        << log.lines().join(QLatin1Char('\n')).toStdString();

    // A paste asks again; still refused, it reports failure and sends nothing.
    EXPECT_EQ(paste(*synthesizer), KeysResult::Refused);
    EXPECT_TRUE(backend.keys.empty());
    EXPECT_EQ(backend.sessions.size(), 2) << "the paste asked the desktop again";
    EXPECT_EQ(synthesizer->access(), KeyboardAccess::Refused);
}

TEST_F(RemoteDesktopPortal, APasteWhileTheUserIsAskedIsAnsweredAtOnce)
{
    backend.holdStart = true;
    makeSynthesizer();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return backend.calls.contains(QStringLiteral("Start")); }, kWaitMs));
    EXPECT_EQ(synthesizer->access(), KeyboardAccess::AwaitingConsent);

    // The dialog stays open: the paste does not wait for the user.
    EXPECT_EQ(paste(*synthesizer), KeysResult::AwaitingConsent);
    EXPECT_TRUE(backend.keys.empty());
    EXPECT_TRUE(consents.empty());
    EXPECT_EQ(backend.sessions.size(), 1) << "the question under way is not asked twice";

    // Granted later: the next paste goes through the same session.
    answerStart(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !consents.empty(); }, kWaitMs));
    EXPECT_EQ(consents, std::vector<bool>{true});
    EXPECT_EQ(synthesizer->access(), KeyboardAccess::Granted);
    ASSERT_EQ(paste(*synthesizer), KeysResult::Sent);
    EXPECT_EQ(backend.keys, ctrlV());
}

TEST_F(RemoteDesktopPortal, AConsentNeverAnsweredLeavesTheKeyboardMissing)
{
    backend.holdStart = true;
    test::RecordingLog log;
    makeSynthesizer(300ms);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return synthesizer->access() == KeyboardAccess::Unavailable; }, kWaitMs));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Paste: ERREUR portail RemoteDesktop — le portail n'a pas répondu")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(accesses, (std::vector<KeyboardAccess>{KeyboardAccess::Unavailable}))
        << "never granted";
    EXPECT_TRUE(backend.keys.empty());
}

TEST_F(RemoteDesktopPortal, ASessionClosedByTheDesktopIsReopenedAtTheNextPaste)
{
    makeSynthesizer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !consents.empty(); }, kWaitMs));
    ASSERT_EQ(backend.sessions.size(), 1);

    // The desktop ends the session (the user stopped the sharing).
    test::RecordingLog log;
    QDBusConnection backendBus(QStringLiteral("vesper-test-backend"));
    ASSERT_TRUE(backendBus.send(QDBusMessage::createSignal(backend.sessions.first(), kImplSession,
                                                           QStringLiteral("Closed"))));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("fermée")); },
        kWaitMs))
        << "the client never heard of the closed session";

    ASSERT_EQ(paste(*synthesizer), KeysResult::Sent);
    EXPECT_EQ(backend.sessions.size(), 2) << "no new session was opened";
    EXPECT_EQ(backend.keys, ctrlV());
}

} // namespace
} // namespace vesper
