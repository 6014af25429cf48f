// The overlay in Wayland sessions that have XWayland: sway and KWin
// (headless, run by an unprivileged user), the real `vesper` in that session
// and, below the overlay, a Wayland window whose text field holds the
// keyboard focus. While vesper listens, a screenshot taken through the
// compositor shows the blob at the top centre of the output and nowhere
// else, and the field keeps the focus (a typed key lands in it). Both offer
// layer-shell, so the overlay is a layer surface with an empty input region:
// a click at its centre reaches the window below while it shows, and no
// XWayland window is ever mapped for it; sway without XWayland shows it the
// same way from the toolkit's Wayland platform. The screenshots are kept in the build folder
// (overlay-screenshots/wayland-<desktop>-<step>.png).
#include "dictationharness.h"
#include "support/pulseserver.h"
#include "support/waylandcompositor.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace vesper::e2e {
namespace {

using test::PulseServer;
using test::WaylandCompositor;

constexpr int kXWaylandTimeoutMs = 20000;
constexpr int kTargetTimeoutMs = 15000;
constexpr int kDrawTimeoutMs = 10000;
constexpr int kToolTimeoutMs = 15000;

// The overlay as placed on a 1280 × 720 output: 260 × 260, 5 px from the top.
constexpr int kOutputWidth = 1280;
constexpr int kOutputHeight = 720;
const QRect kOverlayRect(kOutputWidth / 2 - 130, 5, 260, 260);
const QPoint kOverlayCentre = kOverlayRect.center() + QPoint(1, 1);

const QColor kColor1(0xFF, 0x8C, 0x00);
const QColor kColor2(0x00, 0xBC, 0xD4);

// Distance from a colour to the straight line of colours between the blob's
// two: small for the blob's body only.
double distanceToGradient(const QColor &p)
{
    const double d[3] = {double(kColor2.red() - kColor1.red()),
                         double(kColor2.green() - kColor1.green()),
                         double(kColor2.blue() - kColor1.blue())};
    const double v[3] = {double(p.red() - kColor1.red()), double(p.green() - kColor1.green()),
                         double(p.blue() - kColor1.blue())};
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double t = std::clamp((v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / len2, 0.0, 1.0);
    return std::hypot(v[0] - t * d[0], v[1] - t * d[1], v[2] - t * d[2]);
}

double distance(const QColor &a, const QColor &b)
{
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

/// Where the blob's colours are on a screenshot.
struct BlobPixels {
    int inside = 0;  ///< within the overlay's rectangle
    int outside = 0; ///< anywhere else
};

BlobPixels blobPixels(const QImage &shot)
{
    BlobPixels count;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (distanceToGradient(shot.pixelColor(x, y)) < 30)
                ++(kOverlayRect.contains(x, y) ? count.inside : count.outside);
        }
    }
    return count;
}

/// The blob at rest: color1 on its right, color2 on its left, at the overlay's centre.
bool blobAtTopCentre(const QImage &shot)
{
    return shot.width() == kOutputWidth &&
           distance(shot.pixelColor(kOverlayCentre + QPoint(36, 0)), kColor1) < 40 &&
           distance(shot.pixelColor(kOverlayCentre - QPoint(36, 0)), kColor2) < 40;
}

bool chownTree(const QString &root, uint uid, uint gid)
{
    QProcess chown;
    chown.start(QStringLiteral("chown"),
                {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(uid).arg(gid), root});
    return chown.waitForFinished(10000) && chown.exitCode() == 0;
}

bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to);
}

/// The window below the overlay (overlaytarget.cpp), driven line by line.
class OverlayTarget
{
public:
    ~OverlayTarget()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
    bool start(const QProcessEnvironment &env)
    {
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine())
                m_lines.append(m_process.readLine().trimmed());
        });
        m_process.start(QStringLiteral(VESPER_OVERLAY_TARGET), {});
        return m_process.waitForStarted() && waitFor("ready", kTargetTimeoutMs) >= 0;
    }
    /// Index of the first line from `from` on that starts with `prefix`; -1 when none came.
    qsizetype waitFor(const QByteArray &prefix, int timeoutMs, qsizetype from = 0)
    {
        qsizetype found = -1;
        (void)QTest::qWaitFor(
            [&] {
                for (qsizetype i = from; i < m_lines.size(); ++i) {
                    if (m_lines[i].startsWith(prefix)) {
                        found = i;
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    /// Sends a command; its answer without the command's name ("" when none came).
    QByteArray ask(const QByteArray &command)
    {
        const qsizetype from = m_lines.size();
        m_process.write(command + '\n');
        qsizetype at = -1;
        (void)QTest::qWaitFor(
            [&] {
                for (qsizetype i = from; i < m_lines.size() && at < 0; ++i) {
                    if (m_lines[i] == command || m_lines[i].startsWith(command + ' '))
                        at = i;
                }
                return at >= 0;
            },
            kTargetTimeoutMs);
        return at < 0 ? QByteArray() : m_lines.at(at).mid(command.size() + 1);
    }
    bool sawFocusOut() const { return m_lines.contains("focus-out"); }
    QByteArray line(qsizetype i) const { return m_lines.value(i); }
    qsizetype lineCount() const { return m_lines.size(); }

private:
    QProcess m_process;
    QList<QByteArray> m_lines;
};

struct Desktop {
    WaylandCompositor::Kind kind;
    const char *name;
    bool xwayland = true;
};

class OverlayOnWayland : public ::testing::TestWithParam<Desktop>
{
protected:
    void SetUp() override
    {
        const Desktop desktop = GetParam();
        QStringList tools{QStringLiteral("setpriv")};
        if (desktop.xwayland)
            tools << QStringLiteral("Xwayland") << QStringLiteral("xdotool");
        if (desktop.kind == WaylandCompositor::Kind::Sway)
            tools << QStringLiteral("sway") << QStringLiteral("grim") << QStringLiteral("wtype");
        else
            tools << QStringLiteral("kwin_wayland") << QStringLiteral("dbus-run-session");
        for (const QString &tool : tools) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                GTEST_SKIP() << tool.toStdString() << " is not installed";
        }
        if (!PulseServer::isAvailable())
            GTEST_SKIP() << "PulseAudio tools are not installed";

        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(m_pulse.start()) << m_pulse.errorString().toStdString();
        ASSERT_TRUE(WaylandCompositor::makeReachable(m_pulse.runtimeDir() +
                                                     QStringLiteral("/pulse/native")));

        // The install layout, the home with known blob colours, and the
        // tool, all handed to the session's user.
        m_binary = m_root.path() + QStringLiteral("/prefix/bin/vesper");
        ASSERT_TRUE(copyFile(appBinary(), m_binary));
        ASSERT_TRUE(
            copyFile(testModel("text"),
                     m_root.path() + QStringLiteral("/prefix/share/vesper/models/ggml-small.bin")));
        m_inputTool = m_root.path() + QStringLiteral("/prefix/bin/inputtool");
        ASSERT_TRUE(copyFile(QStringLiteral(VESPER_INPUT_TOOL), m_inputTool));
        m_home = m_root.path() + QStringLiteral("/home");
        for (const char *sub :
             {"Desktop", ".config/Vesper", ".local/share", ".local/state", ".cache"})
            QDir().mkpath(m_home + QLatin1Char('/') + QLatin1String(sub));
        QFile settings(m_home + QStringLiteral("/.config/Vesper/Vesper.conf"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\nblobColor1=" + kColor1.name().toUtf8() +
                       "\nblobColor2=" + kColor2.name().toUtf8() + "\nblobStyle=organic\n");
        settings.close();

        ASSERT_TRUE(m_compositor.start(desktop.kind, {}, desktop.xwayland))
            << m_compositor.errorString().toStdString();
        ASSERT_TRUE(chownTree(m_root.path(), m_compositor.userId(), m_compositor.groupId()));
        ASSERT_TRUE(WaylandCompositor::makeReachable(m_root.path()));
        if (desktop.xwayland) {
            ASSERT_TRUE(m_compositor.waitForX11(kXWaylandTimeoutMs))
                << "XWayland never came up\n"
                << m_compositor.log().toStdString();
        }

        if (desktop.kind == WaylandCompositor::Kind::Sway) {
            // One virtual keyboard for the whole run keeps sway's focus steady.
            m_heldKeyboard.setProcessEnvironment(m_compositor.clientEnvironment());
            m_heldKeyboard.start(QStringLiteral("wtype"),
                                 {QStringLiteral("-s"), QStringLiteral("600000")});
            ASSERT_TRUE(m_heldKeyboard.waitForStarted(5000));
        }
        // A pointer for the whole run, there before any window.
        m_pointer = m_compositor.runAsUser(m_inputTool, {QStringLiteral("pointer")});
        ASSERT_TRUE(m_pointer);
        ASSERT_TRUE(askPointer("", "ready")) << "no pointer device";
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
        if (m_pointer) {
            m_pointer->closeWriteChannel();
            if (!m_pointer->waitForFinished(3000))
                m_pointer->kill();
            m_pointer->waitForFinished(3000);
        }
        if (m_heldKeyboard.state() != QProcess::NotRunning) {
            m_heldKeyboard.kill();
            m_heldKeyboard.waitForFinished(3000);
        }
    }

    bool isSway() const { return GetParam().kind == WaylandCompositor::Kind::Sway; }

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
        if (GetParam().xwayland) {
            env.insert(QStringLiteral("DISPLAY"), m_compositor.x11Display());
            if (!m_compositor.xauthority().isEmpty())
                env.insert(QStringLiteral("XAUTHORITY"), m_compositor.xauthority());
        }
        // Unset: the application chooses its windows' platform itself.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString());
        env.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));
        return env;
    }

    QStringList log() const { return readLog(m_home + QStringLiteral("/Desktop/vesper.log")); }

    bool waitForLine(const QString &prefix, int timeoutMs)
    {
        return QTest::qWaitFor(
            [&] {
                const QStringList lines = log();
                return std::any_of(lines.cbegin(), lines.cend(),
                                   [&](const QString &l) { return l.startsWith(prefix); });
            },
            timeoutMs);
    }

    /// Runs a program as the session's user to its end; true when it exited with 0.
    bool runAsUser(const QString &program, const QStringList &args,
                   const QProcessEnvironment &extra = {})
    {
        auto process = m_compositor.runAsUser(program, args, extra);
        if (!process)
            return false;
        const bool finished = QTest::qWaitFor(
            [&] { return process->state() == QProcess::NotRunning; }, kToolTimeoutMs);
        if (!finished)
            process->kill();
        process->waitForFinished(3000);
        if (process->exitCode() != 0)
            std::fprintf(stderr, "%s: %s\n", qPrintable(QFileInfo(program).fileName()),
                         qPrintable(QString::fromLocal8Bit(process->readAllStandardError())));
        return finished && process->exitStatus() == QProcess::NormalExit &&
               process->exitCode() == 0;
    }

    /// Sends a command to the pointer tool and waits for its answer.
    bool askPointer(const QByteArray &command, const QByteArray &answer)
    {
        if (!command.isEmpty())
            m_pointer->write(command + '\n');
        QByteArray seen;
        const bool ok = QTest::qWaitFor(
            [&] {
                seen += m_pointer->readAllStandardOutput();
                return seen.contains(answer + '\n') || m_pointer->state() == QProcess::NotRunning;
            },
            kToolTimeoutMs);
        if (!seen.contains(answer + '\n'))
            std::fprintf(stderr, "inputtool: %s\n",
                         qPrintable(QString::fromLocal8Bit(m_pointer->readAllStandardError())));
        return ok && seen.contains(answer + '\n');
    }

    QProcessEnvironment kwinBus() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_compositor.busAddress());
        return env;
    }

    /// The whole output as the compositor shows it; null when it could not be taken.
    QImage screenshot()
    {
        const QString path = m_compositor.runtimeDir() + QStringLiteral("/shot.png");
        QFile::remove(path);
        bool ok = false;
        if (isSway())
            m_compositor.runClient(QStringLiteral("grim"), {path}, &ok);
        else
            ok = runAsUser(m_inputTool, {QStringLiteral("screenshot"), path}, kwinBus());
        return ok ? QImage(path).convertToFormat(QImage::Format_RGB32) : QImage();
    }

    /// Whether XWayland has the overlay window ("Vesper") mapped, as a client
    /// of the session's user sees it.
    bool overlayMapped()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("DISPLAY"), m_compositor.x11Display());
        if (!m_compositor.xauthority().isEmpty())
            env.insert(QStringLiteral("XAUTHORITY"), m_compositor.xauthority());
        auto search =
            m_compositor.runAsUser(QStandardPaths::findExecutable(QStringLiteral("xdotool")),
                                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--name"), QStringLiteral("^Vesper$")},
                                   env);
        return search && search->waitForFinished(kToolTimeoutMs) &&
               search->exitStatus() == QProcess::NormalExit && search->exitCode() == 0;
    }

    bool click(const QPoint &at)
    {
        return askPointer(QStringLiteral("click %1 %2 %3 %4")
                              .arg(at.x())
                              .arg(at.y())
                              .arg(kOutputWidth)
                              .arg(kOutputHeight)
                              .toUtf8(),
                          "clicked");
    }

    /// Types "v" through the compositor's own input path.
    bool typeV()
    {
        if (!isSway())
            return askPointer("key 47", "keyed"); // KEY_V
        bool ok = false;
        m_compositor.runClient(QStringLiteral("wtype"), {QStringLiteral("v")}, &ok);
        return ok;
    }

    void keep(const QImage &shot, const QString &name)
    {
        const QString dir = QStringLiteral(VESPER_BINARY_DIR "/overlay-screenshots");
        QDir().mkpath(dir);
        shot.save(dir +
                  QStringLiteral("/wayland-%1-%2.png").arg(QLatin1String(GetParam().name), name));
    }

    PulseServer m_pulse;
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/vesper-wl-overlay-XXXXXX")};
    QString m_binary;
    QString m_inputTool;
    QString m_home;
    WaylandCompositor m_compositor;
    QProcess m_heldKeyboard;
    std::unique_ptr<QProcess> m_pointer;
    std::unique_ptr<QProcess> m_app;
};

TEST_P(OverlayOnWayland, ShownAtTheTopCentreKeepsTheFocusAndLetsClicksThrough)
{
    OverlayTarget target;
    QProcessEnvironment targetEnv = m_compositor.clientEnvironment();
    targetEnv.insert(QStringLiteral("XKB_DEFAULT_LAYOUT"), QStringLiteral("fr"));
    ASSERT_TRUE(target.start(targetEnv)) << "the window below never got the focus\n"
                                         << m_compositor.log().toStdString();

    // Before vesper: none of the blob's colours anywhere.
    const QImage before = screenshot();
    ASSERT_FALSE(before.isNull()) << "no screenshot from the compositor";
    keep(before, QStringLiteral("before"));
    const BlobPixels none = blobPixels(before);
    EXPECT_EQ(none.inside + none.outside, 0);

    m_app = m_compositor.runAsUser(m_binary, {}, appEnvironment());
    ASSERT_TRUE(m_app);
    ASSERT_TRUE(waitForLine(QStringLiteral("AppDelegate: Démarrage terminé"), kLaunchTimeoutMs))
        << "vesper did not finish launching";
    const QString platform =
        GetParam().xwayland ? QStringLiteral("xcb") : QStringLiteral("wayland");
    EXPECT_TRUE(log().contains(QStringLiteral("Session: fenêtres : plateforme Qt ") + platform))
        << log().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(
        log()
            .filter(QRegularExpression(QStringLiteral("^Session: overlay : layer-shell \\(")))
            .isEmpty())
        << log().join(QLatin1Char('\n')).toStdString();

    ASSERT_TRUE(runAsUser(m_binary, {QStringLiteral("press")}, appEnvironment()));
    ASSERT_TRUE(waitForLine(logline::kListening, kSessionTimeoutMs)) << "vesper never listened";

    QImage shot;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return blobAtTopCentre(shot = screenshot()); }, kDrawTimeoutMs))
        << "no blob at the top centre";
    keep(shot, QStringLiteral("listening"));
    if (GetParam().xwayland) {
        EXPECT_FALSE(overlayMapped()) << "an XWayland window shows the overlay";
    }
    const BlobPixels drawn = blobPixels(shot);
    EXPECT_GT(drawn.inside, 3000) << "the blob at rest covers some 6000 pixels";
    EXPECT_EQ(drawn.outside, 0) << "the blob's colours outside the overlay";

    // The field kept the keyboard focus: no focus change, and a key lands in it.
    EXPECT_FALSE(target.sawFocusOut());
    EXPECT_EQ(target.ask("focus"), QByteArray("1"));
    ASSERT_TRUE(typeV());
    EXPECT_TRUE(QTest::qWaitFor([&] { return target.ask("text") == QByteArray("v").toHex(); },
                                kTargetTimeoutMs))
        << "the key did not reach the field";

    // While it shows, a click at the overlay's centre reaches the window
    // below, at that place, and the field keeps the focus.
    qsizetype from = target.lineCount();
    ASSERT_TRUE(click(kOverlayCentre));
    ASSERT_GE(target.waitFor("click ", kTargetTimeoutMs, from), 0)
        << "the overlay took the click at its centre";
    EXPECT_TRUE(blobAtTopCentre(screenshot())) << "the overlay went away at the click";
    EXPECT_FALSE(target.sawFocusOut());
    EXPECT_EQ(target.ask("focus"), QByteArray("1"));

    // Once the dictation is over nothing is drawn and the clicks still go through.
    ASSERT_TRUE(runAsUser(m_binary, {QStringLiteral("cancel")}, appEnvironment()));
    QImage after;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            after = screenshot();
            const BlobPixels left = blobPixels(after);
            return !after.isNull() && left.inside + left.outside == 0;
        },
        kDrawTimeoutMs))
        << "the overlay stayed drawn";
    keep(after, QStringLiteral("after"));
    from = target.lineCount();
    ASSERT_TRUE(click(kOverlayCentre));
    EXPECT_GE(target.waitFor("click ", kTargetTimeoutMs, from), 0)
        << "the hidden overlay takes the clicks";
    EXPECT_FALSE(target.sawFocusOut());
}

INSTANTIATE_TEST_SUITE_P(Desktops, OverlayOnWayland,
                         ::testing::Values(Desktop{WaylandCompositor::Kind::Sway, "sway"},
                                           Desktop{WaylandCompositor::Kind::KWin, "kwin"},
                                           Desktop{WaylandCompositor::Kind::Sway,
                                                   "sway_without_xwayland", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vesper::e2e
