// End to end in a Wayland session: sway (headless) run by an unprivileged
// user, the real `vesper` running in that session as that user, a Qt text
// field focused and owning a clipboard with text/plain, text/html and
// image/png. Sway's own key bindings give push-to-talk: the chord runs
// `vesper press`, its release `vesper release`. The chord is held with a
// virtual keyboard while French plays into the private microphone; the field
// receives the text and the three clipboard formats come back byte for byte.
#include "../output/pastetargetprocess.h"
#include "dictationharness.h"
#include "support/pulseserver.h"
#include "support/waylandcompositor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace vesper::e2e {
namespace {

using test::PulseServer;
using test::WaylandCompositor;

/// The chord bound in sway, held by the test's virtual keyboard.
const QString kChordBinding = QStringLiteral("Mod4+F9");
/// How long the chord is held: the speech plays meanwhile.
constexpr int kHoldMs = 9000;

bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // A copy, never a hard link: the copy is handed to the session's user.
    return QFile::copy(from, to);
}

bool chownTree(const QString &root, uint uid, uint gid)
{
    QProcess chown;
    chown.start(QStringLiteral("chown"),
                {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(uid).arg(gid), root});
    return chown.waitForFinished(10000) && chown.exitCode() == 0;
}

class WaylandDictationE2E : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char *tool : {"sway", "wtype", "wl-paste", "setpriv"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        }
        if (!PulseServer::isAvailable())
            GTEST_SKIP() << "PulseAudio tools are not installed";

        ASSERT_TRUE(m_pulse.start()) << m_pulse.errorString().toStdString();
        // The session's user records from it too.
        ASSERT_TRUE(WaylandCompositor::makeReachable(m_pulse.runtimeDir() +
                                                     QStringLiteral("/pulse/native")));
        m_wav = m_root.path() + QStringLiteral("/dictee.wav");
        QString error;
        ASSERT_TRUE(test::makeFrenchSpeechWav(
            QStringLiteral("Bonjour, ceci est un essai de dictée."), m_wav, 48000, &error))
            << error.toStdString();

        // The install layout and the home, handed to the session's user.
        ASSERT_TRUE(m_root.isValid());
        m_binary = m_root.path() + QStringLiteral("/prefix/bin/vesper");
        ASSERT_TRUE(copyFile(appBinary(), m_binary));
        ASSERT_TRUE(
            copyFile(testModel("text"),
                     m_root.path() + QStringLiteral("/prefix/share/vesper/models/ggml-small.bin")));
        m_home = m_root.path() + QStringLiteral("/home");
        for (const char *sub : {"Desktop", ".config", ".local/share", ".local/state", ".cache"})
            QDir().mkpath(m_home + QLatin1Char('/') + QLatin1String(sub));
        // A settings file, as after a first start: no "Premiers pas" window
        // takes the focus from the target.
        QDir().mkpath(m_home + QStringLiteral("/.config/Vesper"));
        QFile settings(m_home + QStringLiteral("/.config/Vesper/Vesper.conf"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\nfirstRunDismissed=true\n");
        settings.close();

        const QString bindings = QStringLiteral("bindsym --no-repeat %1 exec %2 press\n"
                                                "bindsym --release %1 exec %2 release\n")
                                     .arg(kChordBinding, m_binary);
        ASSERT_TRUE(m_compositor.start(WaylandCompositor::Kind::Sway, bindings))
            << m_compositor.errorString().toStdString();
        ASSERT_TRUE(chownTree(m_root.path(), m_compositor.userId(), m_compositor.groupId()));
        ASSERT_TRUE(WaylandCompositor::makeReachable(m_root.path()));

        m_heldKeyboard.setProcessEnvironment(m_compositor.clientEnvironment());
        m_heldKeyboard.start(QStringLiteral("wtype"),
                             {QStringLiteral("-s"), QStringLiteral("600000")});
        ASSERT_TRUE(m_heldKeyboard.waitForStarted(5000));
    }

    void TearDown() override
    {
        if (m_app) {
            if (HasFailure())
                std::fprintf(stderr, "--- vesper log ---\n%s\n--- vesper output ---\n%s\n",
                             qPrintable(log().join(QLatin1Char('\n'))),
                             qPrintable(QString::fromUtf8(m_app->readAll())));
            m_app->terminate();
            if (!m_app->waitForFinished(5000))
                m_app->kill();
            m_app->waitForFinished(5000);
        }
        m_heldKeyboard.kill();
        m_heldKeyboard.waitForFinished(3000);
    }

    QProcessEnvironment appEnvironment() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_home + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("PULSE_SERVER"), m_pulse.serverAddress());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + m_root.path() + QStringLiteral("/no-bus"));
        // No XWayland in this session: the windows are drawn off screen, so
        // that none of them can take the focus from the field.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));
        env.insert(QStringLiteral("XKB_DEFAULT_LAYOUT"), QStringLiteral("fr"));
        return env;
    }

    QStringList log() const { return readLog(m_home + QStringLiteral("/Desktop/vesper.log")); }

    int waitForLine(const QString &prefix, int from, int timeoutMs)
    {
        int found = -1;
        (void)QTest::qWaitFor(
            [&] {
                const QStringList lines = log();
                for (int i = std::max(from, 0); i < lines.size(); ++i) {
                    if (lines[i].startsWith(prefix)) {
                        found = i;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    /// Has the target own the three formats; the PNG bytes it put there.
    QByteArray ownClipboard()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            // A key first: the compositor wants an input serial for the selection.
            m_compositor.runClient(QStringLiteral("wtype"),
                                   {QStringLiteral("-k"), QStringLiteral("F12")});
            const QList<QByteArray> answer = m_target.ask("own3", "owned");
            if (answer.isEmpty())
                continue;
            const QByteArray png = QByteArray::fromHex(answer.last().mid(6));
            const auto formats = m_compositor.clipboard();
            if (formats.contains(QStringLiteral("image/png")) &&
                formats.at(QStringLiteral("image/png")) == png)
                return png;
        }
        return {};
    }

    PulseServer m_pulse;
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/vesper-wl-app-XXXXXX")};
    QString m_wav;
    QString m_binary;
    QString m_home;
    WaylandCompositor m_compositor;
    QProcess m_heldKeyboard;
    std::unique_ptr<QProcess> m_app;
    PasteTarget m_target;
};

TEST_F(WaylandDictationE2E, CompositorBindingsDictateIntoTheFieldAndTheClipboardComesBack)
{
    // `vesper doctor` in this session names the back ends it would choose.
    {
        auto doctor =
            m_compositor.runAsUser(m_binary, {QStringLiteral("doctor")}, appEnvironment());
        ASSERT_TRUE(doctor);
        ASSERT_TRUE(doctor->waitForFinished(30000));
        const QString report = QString::fromUtf8(doctor->readAllStandardOutput());
        EXPECT_TRUE(report.contains(QStringLiteral("collage : virtual-keyboard")))
            << report.toStdString();
        EXPECT_TRUE(report.contains(QStringLiteral("presse-papier : data-control")))
            << report.toStdString();
    }

    ASSERT_TRUE(m_target.start(m_compositor.clientEnvironment()))
        << "the target window never got the focus\n"
        << m_compositor.log().toStdString();
    const QByteArray png = ownClipboard();
    ASSERT_FALSE(png.isEmpty()) << "the target never owned the clipboard";

    m_app = m_compositor.runAsUser(m_binary, {}, appEnvironment());
    ASSERT_TRUE(m_app);
    ASSERT_GE(waitForLine(QStringLiteral("AppDelegate: Démarrage terminé"), 0, kLaunchTimeoutMs), 0)
        << "vesper did not finish launching";
    const QString launch = log().join(QLatin1Char('\n'));
    EXPECT_TRUE(launch.contains(QStringLiteral("Session: collage : virtual-keyboard")))
        << launch.toStdString();
    EXPECT_TRUE(launch.contains(QStringLiteral("Session: presse-papier : data-control")))
        << launch.toStdString();
    ASSERT_FALSE(m_target.ask("clear", "cleared").isEmpty());

    // Hold the chord; a new key device may lose its first key, so the hold
    // is tried again until sway has run `vesper press`.
    int started = -1;
    std::unique_ptr<QProcess> hold;
    for (int attempt = 0; attempt < 3 && started < 0; ++attempt) {
        const int from = log().size();
        hold = std::make_unique<QProcess>();
        hold->setProcessEnvironment(m_compositor.clientEnvironment());
        hold->start(QStringLiteral("wtype"),
                    {QStringLiteral("-M"), QStringLiteral("logo"), QStringLiteral("-P"),
                     QStringLiteral("F9"), QStringLiteral("-s"), QString::number(kHoldMs),
                     QStringLiteral("-p"), QStringLiteral("F9"), QStringLiteral("-m"),
                     QStringLiteral("logo")});
        ASSERT_TRUE(hold->waitForStarted(5000));
        started = waitForLine(logline::kListening, from, kPressTimeoutMs);
        if (started < 0) {
            hold->kill();
            hold->waitForFinished(3000);
        }
    }
    ASSERT_GE(started, 0) << "sway never ran `vesper press`";
    EXPECT_GE(waitForLine(QStringLiteral("Commande: press"), 0, kShortTimeoutMs), 0);

    ASSERT_TRUE(m_pulse.playWav(m_wav)) << m_pulse.errorString().toStdString();
    ASSERT_TRUE(m_pulse.waitForPlayback());
    // The chord comes up when the hold ends: sway runs `vesper release`.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return hold->state() == QProcess::NotRunning; }, kHoldMs + 10000));
    ASSERT_GE(waitForLine(QStringLiteral("Commande: release"), started, kShortTimeoutMs), 0)
        << "sway never ran `vesper release`";

    const int inserted = waitForLine(logline::kInserted, started, kSessionTimeoutMs);
    ASSERT_GE(inserted, 0) << "the dictation never ended with an insertion";
    const int formatted = waitForLine(logline::kFormatted, started, 0);
    ASSERT_GE(formatted, 0);
    // The log quotes the text: IA: Résultat formaté: "…"
    QString expected = log().at(formatted).mid(logline::kFormatted.size()).trimmed();
    if (expected.size() >= 2 && expected.startsWith(QLatin1Char('"')) &&
        expected.endsWith(QLatin1Char('"')))
        expected = expected.mid(1, expected.size() - 2);
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_TRUE(m_target.waitForText(expected))
        << "field: " << m_target.text().toStdString() << "\nexpected: " << expected.toStdString();

    const auto after = m_compositor.clipboard();
    ASSERT_TRUE(after.contains(QStringLiteral("text/plain")));
    EXPECT_EQ(after.at(QStringLiteral("text/plain")), QByteArray("ancien texte"));
    ASSERT_TRUE(after.contains(QStringLiteral("text/html")));
    EXPECT_EQ(after.at(QStringLiteral("text/html")), QByteArray("<b>ancien</b> texte"));
    ASSERT_TRUE(after.contains(QStringLiteral("image/png")));
    EXPECT_EQ(after.at(QStringLiteral("image/png")), png) << "the picture came back altered";
}

TEST_F(WaylandDictationE2E, ControlCommandsWithoutARunningInstanceFailClearly)
{
    for (const char *command : {"press", "release", "toggle", "cancel"}) {
        auto process = m_compositor.runAsUser(m_binary, {QLatin1String(command)}, appEnvironment());
        ASSERT_TRUE(process);
        ASSERT_TRUE(process->waitForFinished(30000));
        EXPECT_NE(process->exitCode(), 0) << command;
        EXPECT_TRUE(QString::fromUtf8(process->readAllStandardError())
                        .contains(QStringLiteral("not running")))
            << command;
    }
}

} // namespace
} // namespace vesper::e2e
