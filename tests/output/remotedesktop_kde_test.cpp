// KDE Plasma when its RemoteDesktop portal cannot open a session and
// PipeWire is not running: KWin headless (run by an unprivileged user), the
// real portal frontend and KDE's own back end (xdg-desktop-portal-kde) on a
// private session bus, no PipeWire anywhere. KDE's back end is started
// without a way to the compositor's screencast interface, which it needs to
// open any session: it then answers CreateSession with 2, as it did for
// users without PipeWire. Vesper names that cause and the fix — in the log,
// the permissions card and `vesper doctor`, which no longer asks to accept a
// request that was never shown — and the dictation waits on the clipboard.
#include "app/backends.h"
#include "desktop/desktoppermissionprobe.h"
#include "desktop/desktopsession.h"
#include "desktop/remotedesktopneeds.h"
#include "output/keysynthesizer.h"
#include "output/textoutputservice.h"
#include "pastetargetprocess.h"
#include "support/recordinglog.h"
#include "support/sessionbus.h"
#include "support/waylandcompositor.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

namespace vesper {
namespace {

using test::WaylandCompositor;

constexpr int kWaitMs = 30000;
const QString kFrontend = QStringLiteral("/usr/libexec/xdg-desktop-portal");
const QString kKdeBackend =
    QStringLiteral("/usr/share/dbus-1/services/org.freedesktop.impl.portal.desktop.kde.service");
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");

/// The RemoteDesktop portal's version on `bus`, 0 while it has none.
std::uint32_t remoteDesktopVersion(const QDBusConnection &bus)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        kPortalService, QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.portal.RemoteDesktop") << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    return qdbus_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toUInt();
}

class KdeWithoutPipeWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (WaylandCompositor::binary(WaylandCompositor::Kind::KWin).isEmpty() ||
            !QFileInfo::exists(kFrontend) || !QFileInfo::exists(kKdeBackend) ||
            QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("wl-paste")).isEmpty())
            GTEST_SKIP() << "kwin_wayland, xdg-desktop-portal(-kde), dbus or wl-clipboard is "
                            "not installed";
        ASSERT_TRUE(compositor.start(WaylandCompositor::Kind::KWin))
            << compositor.errorString().toStdString();
        ASSERT_TRUE(m_portalRuntime.isValid());

        // The private bus starts the frontend and KDE's back end on demand,
        // in its own environment: a KDE desktop, no compositor for the back
        // end, no PipeWire.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                 "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_portalRuntime.path());
        m_bus.setProcessEnvironment(env);
        m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_bus.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_address = vesper::test::startDBusDaemon(m_bus);
        ASSERT_FALSE(m_address.isEmpty()) << "the private session bus did not start";

        // This process: Vesper in the KDE session, on that bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        qputenv("WAYLAND_DISPLAY", compositor.socketPath().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", compositor.runtimeDir().toLocal8Bit());
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        qputenv("XDG_SESSION_TYPE", "wayland");
        qunsetenv("DISPLAY");
        ASSERT_FALSE(pipeWireRunning());

        // The frontend is up, with KDE's back end behind its RemoteDesktop.
        QDBusConnection bus = QDBusConnection::sessionBus();
        ASSERT_TRUE(bus.isConnected());
        bus.interface()->startService(kPortalService);
        ASSERT_TRUE(QTest::qWaitFor([&] { return remoteDesktopVersion(bus) > 0; }, kWaitMs))
            << "the portal frontend never offered RemoteDesktop";
    }

    void TearDown() override
    {
        const qint64 pid = m_bus.processId();
        if (pid > 0 && m_bus.state() != QProcess::NotRunning) {
            ::kill(-static_cast<pid_t>(pid), SIGKILL); // the bus and what it started
            m_bus.waitForFinished(3000);
        }
    }

    /// `vesper doctor` in this session; its report.
    QString doctor()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"),
                   QStringLiteral("unix:/nonexistent/vesper-test/native"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(VESPER_BINARY_DIR "/bin/vesper"), {QStringLiteral("doctor")});
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kWaitMs));
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    WaylandCompositor compositor;
    PasteTarget target; // declared after the compositor: closed before it stops

private:
    QTemporaryDir m_portalRuntime;
    QProcess m_bus;
    QString m_address;
};

} // namespace

TEST_F(KdeWithoutPipeWire, NamesTheCauseAndLeavesTheDictationOnTheClipboard)
{
    ASSERT_TRUE(target.start(compositor.clientEnvironment()))
        << "the target window never got the focus\n"
        << compositor.log().toStdString();
    DesktopSession session(readSession(&keyboardReadProblem), false);
    ASSERT_EQ(session.choice().paste, PasteBackend::RemoteDesktopPortal)
        << session.describe().join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(session.choice().clipboard, ClipboardBackend::DataControl);
    EXPECT_TRUE(session.choice().pasteReason.contains(QString::fromUtf8(kPipeWireMissing)))
        << session.choice().pasteReason.toStdString();

    std::unique_ptr<KeySynthesizer> keys = makeKeySynthesizer(session);
    ASSERT_TRUE(keys);
    DesktopPermissionProbe probe(session.info(), session.choice(), {});
    probe.setPasteAccess(keys->access());
    QObject::connect(keys.get(), &KeySynthesizer::accessChanged,
                     [&probe](KeyboardAccess access) { probe.setPasteAccess(access); });
    TextOutputService output(std::move(keys), makeClipboard(session));

    test::RecordingLog log;
    const QString text = QStringLiteral("Dictée gardée pour KDE.");
    bool done = false;
    std::optional<Failure> failure;
    output.insertText(text, OutputMode::Auto, [&](TextOutputServiceProtocol::Result r) {
        done = true;
        failure = std::move(r.failure);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    ASSERT_TRUE(failure.has_value());
    ASSERT_EQ(failure->error, VesperError::NotPasted);

    // The words: the log, the overlay, the permissions card.
    const QString fix = QStringLiteral(
        "démarrer PipeWire (« systemctl --user start pipewire wireplumber »), puis dicter à "
        "nouveau ; d'ici là, le texte reste dans le presse-papier (Ctrl+V)");
    EXPECT_TRUE(log.contains(QStringLiteral("Paste: ERREUR portail RemoteDesktop — PipeWire ne "
                                            "tourne pas : le portail de bureau à distance de KDE "
                                            "en a besoin ; ") +
                             fix + QStringLiteral(" [CreateSession a échoué (2)]")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(AppState::error(*failure->error, failure->pasteChord).description(),
              QStringLiteral("Pas collé — texte dans le presse-papier (Ctrl+V)"));
    EXPECT_EQ(probe.pasteProblem(),
              QStringLiteral("Collage indisponible : PipeWire ne tourne pas : le portail de "
                             "bureau à distance de KDE en a besoin ; ") +
                  fix);

    // The dictation is on the clipboard, and nothing reached the field.
    EXPECT_EQ(compositor.clipboard()[QStringLiteral("text/plain")], text.toUtf8());
    EXPECT_EQ(target.text(), QString());

    // `vesper doctor` says the same, and asks for no consent.
    const QString report = doctor();
    EXPECT_TRUE(report.contains(QStringLiteral("accès clavier non"))) << report.toStdString();
    EXPECT_TRUE(
        report.contains(QStringLiteral("  - Collage indisponible : PipeWire ne tourne pas")))
        << report.toStdString();
    EXPECT_FALSE(report.contains(QStringLiteral("accepter la demande"))) << report.toStdString();
}

} // namespace vesper
