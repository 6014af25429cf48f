// The RemoteDesktop paste back end against the real portal frontend
// (xdg-desktop-portal) on a private session bus, with a test backend in this
// process standing in for the desktop: it answers the consent as the test
// says (GNOME's dialog refused, or accepted with its "Allow remote
// interaction" box left unticked), records the keys the frontend forwards and
// can close the session the way a desktop does. The clipboard is the X11 one
// of a private X server, as GNOME's is through XWayland.
#include "desktop/desktoppermissionprobe.h"
#include "output/portal/remotedesktopkeysynthesizer.h"
#include "output/textoutputservice.h"
#include "pastetargetprocess.h"
#include "support/recordinglog.h"
#include "support/sessionbus.h"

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
    /// The devices a granted Start gives: 0 is GNOME's grant with its
    /// "Allow remote interaction" box left unticked.
    std::uint32_t grantedDevices = 1;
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
            respond(startResponse, startResponse == 0
                                       ? QVariantMap{{QStringLiteral("devices"),
                                                      QVariant::fromValue(grantedDevices)}}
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
        m_address = vesper::test::startDBusDaemon(m_bus);
        ASSERT_FALSE(m_address.isEmpty()) << "the private session bus did not start";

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

TEST_F(RemoteDesktopPortal, OpensOneSessionAtTheFirstPasteAndSendsCtrlVInOrder)
{
    test::RecordingLog log;
    makeSynthesizer();
    // Nothing is asked at launch: the first paste asks.
    EXPECT_EQ(synthesizer->access(), KeyboardAccess::NotAsked);
    EXPECT_TRUE(backend.calls.isEmpty());
    ASSERT_EQ(paste(*synthesizer), KeysResult::Sent);
    EXPECT_TRUE(log.contains(QStringLiteral("Paste: portail RemoteDesktop — accès au clavier "
                                            "demandé au bureau (premier collage)")));
    EXPECT_EQ(consents, std::vector<bool>{true});
    // The session opened, then the keys went out.
    const QString key = QStringLiteral("NotifyKeyboardKeycode");
    EXPECT_EQ(backend.calls,
              (QStringList{QStringLiteral("CreateSession"), QStringLiteral("SelectDevices"),
                           QStringLiteral("Start"), key, key, key, key}));
    EXPECT_EQ(backend.selectedTypes, 1u) << "the keyboard alone is asked for";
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
    makeSynthesizer(); // typing opens the session as a paste does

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
    EXPECT_EQ(paste(*synthesizer), KeysResult::Refused);
    EXPECT_EQ(consents, std::vector<bool>{false});
    EXPECT_EQ(synthesizer->access(), KeyboardAccess::Refused) << "keyboard access is missing";
    EXPECT_TRUE(log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("refusé")))
        << log.lines().join(QLatin1Char('\n')).toStdString();

    // The next paste asks again; still refused, it reports failure and sends nothing.
    EXPECT_EQ(paste(*synthesizer), KeysResult::Refused);
    EXPECT_TRUE(backend.keys.empty());
    EXPECT_EQ(backend.sessions.size(), 2) << "the paste asked the desktop again";
    EXPECT_EQ(synthesizer->access(), KeyboardAccess::Refused);
}

TEST_F(RemoteDesktopPortal, APasteWhileTheUserIsAskedIsAnsweredAtOnce)
{
    backend.holdStart = true;
    makeSynthesizer();
    // The first paste opens the dialog and is answered while it shows.
    EXPECT_EQ(paste(*synthesizer), KeysResult::AwaitingConsent);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return backend.calls.contains(QStringLiteral("Start")); }, kWaitMs));
    EXPECT_EQ(synthesizer->access(), KeyboardAccess::AwaitingConsent);

    // The dialog stays open: the next paste does not wait for the user.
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
    EXPECT_EQ(paste(*synthesizer), KeysResult::AwaitingConsent);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return synthesizer->access() == KeyboardAccess::Unavailable; }, kWaitMs));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Paste: ERREUR portail RemoteDesktop — le portail n'a pas répondu")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(accesses, (std::vector<KeyboardAccess>{KeyboardAccess::AwaitingConsent,
                                                     KeyboardAccess::Unavailable}))
        << "never granted";
    EXPECT_TRUE(backend.keys.empty());
}

TEST_F(RemoteDesktopPortal, ASessionClosedByTheDesktopIsReopenedAtTheNextPaste)
{
    makeSynthesizer();
    ASSERT_EQ(paste(*synthesizer), KeysResult::Sent);
    ASSERT_EQ(backend.sessions.size(), 1);
    backend.keys.clear();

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

// GNOME's consent refused — its dialog closed, or accepted with the "Allow
// remote interaction" box left unticked, a grant without the keyboard: the
// dictation waits on the clipboard, the overlay says so, the permissions
// card says what the box means, and the next paste asks again.
TEST_F(RemoteDesktopPortal, GnomeConsentRefusedLeavesTheTextOnTheClipboardAndSaysWhy)
{
    SessionInfo gnome;
    gnome.sessionType = QStringLiteral("wayland");
    gnome.desktop = QStringLiteral("GNOME");
    gnome.waylandDisplay = QStringLiteral("wayland-0");
    gnome.x11Display = QStringLiteral(":0");
    gnome.remoteDesktopPortalVersion = 1;
    const struct {
        const char *name;
        std::uint32_t response;
        std::uint32_t devices;
        const char *logged;
    } cases[] = {
        {"dialog refused", 1, 1,
         "Paste: ERREUR — contrôle du clavier refusé par l'utilisateur (portail RemoteDesktop) ; "
         "accepter la demande de contrôle à distance au prochain collage"},
        {"box left unticked", 0, 0,
         "Paste: ERREUR portail RemoteDesktop — accordé sans le clavier : cocher « Autoriser "
         "l'interaction à distance » (« Allow remote interaction ») dans la demande du bureau, "
         "qui revient au prochain collage"},
    };
    PasteTarget reader; // another client of the X server: what the user's Ctrl+V gets
    ASSERT_TRUE(reader.start());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backend.startResponse = c.response;
        backend.grantedDevices = c.devices;
        backend.sessions.clear();
        test::RecordingLog log;
        makeSynthesizer();
        DesktopPermissionProbe probe(gnome, chooseBackends(gnome), {});
        probe.setPasteAccess(synthesizer->access());
        QObject::connect(synthesizer.get(), &KeySynthesizer::accessChanged,
                         [&probe](KeyboardAccess access) { probe.setPasteAccess(access); });
        EXPECT_TRUE(probe.pasteProblem().isEmpty()) << "nothing asked before the first paste";
        TextOutputService output(std::move(synthesizer));

        const QString text = QStringLiteral("Texte gardé pour GNOME (%1).").arg(c.name);
        bool done = false;
        std::optional<Failure> failure;
        output.insertText(text, OutputMode::Auto, [&](TextOutputServiceProtocol::Result r) {
            done = true;
            failure = std::move(r.failure);
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
        ASSERT_TRUE(failure.has_value());
        ASSERT_EQ(failure->error, VesperError::NotPasted);
        // What the overlay shows, the log, the permissions card.
        EXPECT_EQ(AppState::error(*failure->error, failure->pasteChord).description(),
                  QStringLiteral("Pas collé — texte dans le presse-papier (Ctrl+V)"));
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.logged)))
            << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(probe.pasteProblem(),
                  QStringLiteral("Collage refusé : accepter la demande de contrôle à distance du "
                                 "bureau au prochain collage en cochant « Autoriser "
                                 "l'interaction à distance »"));
        const std::optional<PermissionStatus> keys = probe.keyboardStatus();
        ASSERT_TRUE(keys.has_value());
        EXPECT_EQ(keys->label, QStringLiteral("refusé"));
        EXPECT_TRUE(backend.keys.empty());
        // The dictation is on the clipboard for the user's own paste.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return reader.clipboard()["text/plain"] == text.toUtf8(); }, kWaitMs))
            << reader.clipboard()["text/plain"].toStdString();

        // The next paste asks the desktop again.
        bool again = false;
        output.insertText(QStringLiteral("Encore."), OutputMode::Auto,
                          [&](const TextOutputServiceProtocol::Result &) { again = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return again; }, kWaitMs));
        EXPECT_EQ(backend.sessions.size(), 2);
    }
}

} // namespace
} // namespace vesper
