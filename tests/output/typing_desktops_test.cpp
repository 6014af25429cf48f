// Typing on each desktop this system runs on, with the French and the US
// layout: the field holds the dictation character for character, or Vesper
// says it pasted the text instead and the field holds the pasted text.
//
// X11 under openbox (XTest), sway with a native GTK field (the virtual
// keyboard), sway with a GTK field on XWayland (XTest on XWayland's
// display), KWin with KDE's own RemoteDesktop portal back end
// (xdg-desktop-portal-kde, which types on the user's layout only). Each
// desktop builds the back ends the application would. GNOME 48 (the first
// with a GlobalShortcuts portal) is not on this system.
#include "app/backends.h"
#include "desktop/desktopsession.h"
#include "desktop/focuschoice.h"
#include "gtktargetprocess.h"
#include "output/clipboardaccess.h"
#include "output/focus/focusedapplicationsource.h"
#include "output/keysynthesizer.h"
#include "output/portal/remotedesktopkeysynthesizer.h"
#include "output/textoutputservice.h"
#include "support/waylandcompositor.h"
#include "support/x11windowmanager.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <sys/prctl.h>

namespace vesper {
namespace {

using test::WaylandCompositor;

constexpr int kWaitMs = 20000;

/// The dictation of the table: accents, a ligature, French quotes and the
/// narrow no-break spaces French typography puts inside them and before
/// "?" and "€".
const QString kSentence = QStringLiteral("Élève, où est l'œuvre «\u202fÇa\u202f»\u202f? 42\u202f€");
/// Only characters the French layout has on its own keys (with Shift or AltGr).
const QString kOnFrenchKeys = QStringLiteral("Où est l'élève ? 42 €");

enum class Desktop { X11, Sway, SwayXWayland, KWinPortal };

struct Row {
    const char *name;
    Desktop desktop;
    const char *layout;
};

/// Sets environment variables for one row and puts them back after it.
class ScopedEnvironment
{
public:
    ~ScopedEnvironment()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }
    void set(const char *name, const QString &value)
    {
        save(name);
        qputenv(name, value.toLocal8Bit());
    }
    void unset(const char *name)
    {
        save(name);
        qunsetenv(name);
    }

private:
    void save(const char *name)
    {
        if (!m_saved.contains(name))
            m_saved[name] = qEnvironmentVariableIsSet(name)
                                ? std::optional<QByteArray>(qgetenv(name))
                                : std::nullopt;
    }
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

/// A program the test starts, ended with the test.
struct Program {
    std::unique_ptr<QProcess> process;
    ~Program()
    {
        if (!process || process->state() == QProcess::NotRunning)
            return;
        process->terminate();
        if (!process->waitForFinished(3000))
            process->kill();
        process->waitForFinished(3000);
    }
};

/// KDE's portal as on Plasma: the frontend (xdg-desktop-portal) and KDE's own
/// back end (xdg-desktop-portal-kde, run as the compositor's user, whose
/// program KWin lets emulate input) on a session bus of their own.
class KdePortal
{
public:
    static constexpr const char *kBackend =
        "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
    static constexpr const char *kFrontend = "/usr/libexec/xdg-desktop-portal";

    static bool available()
    {
        return QFileInfo::exists(QLatin1String(kBackend)) &&
               QFileInfo::exists(QLatin1String(kFrontend)) &&
               !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
    }

    ~KdePortal() { QDBusConnection::disconnectFromBus(kConnection); }

    /// Starts the bus, the back end and the frontend; false (error()) on failure.
    bool start(WaylandCompositor &compositor)
    {
        // The compositor's user runs the back end; this process, root, is
        // the caller: the bus lets both in.
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return fail(QStringLiteral("cannot write the bus configuration"));
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                     "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:tmpdir=" +
                     QFile::encodeName(m_dir.path()) +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                     "<allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                     "</policy></busconfig>\n");
        config.close();
        if (!WaylandCompositor::makeReachable(m_dir.path()))
            return fail(QStringLiteral("the bus folder is out of the user's reach"));
        m_bus.process = std::make_unique<QProcess>();
        m_bus.process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_bus.process->start(QStringLiteral("dbus-daemon"),
                             {QStringLiteral("--config-file=") + config.fileName(),
                              QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.process->waitForStarted(5000) ||
            !QTest::qWaitFor([&] { return m_bus.process->canReadLine(); }, kWaitMs))
            return fail(QStringLiteral("the session bus did not start"));
        m_address = QString::fromUtf8(m_bus.process->readLine().trimmed());
        m_connection = QDBusConnection::connectToBus(m_address, kConnection);
        if (!m_connection.isConnected())
            return fail(QStringLiteral("cannot reach the session bus"));

        QProcessEnvironment backendEnv;
        backendEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        backendEnv.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        backendEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_backend.process = compositor.runAsUser(QLatin1String(kBackend), {}, backendEnv);
        if (!m_backend.process || !owned(QStringLiteral("org.freedesktop.impl.portal.desktop.kde")))
            return fail(QStringLiteral("xdg-desktop-portal-kde did not take its name"));

        m_frontend.process = std::make_unique<QProcess>();
        QProcessEnvironment frontendEnv = QProcessEnvironment::systemEnvironment();
        frontendEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        frontendEnv.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        frontendEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        frontendEnv.remove(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"));
        m_frontend.process->setProcessEnvironment(frontendEnv);
        m_frontend.process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_frontend.process->start(QLatin1String(kFrontend), {QStringLiteral("-r")});
        if (!m_frontend.process->waitForStarted(5000) ||
            !owned(QStringLiteral("org.freedesktop.portal.Desktop")))
            return fail(QStringLiteral("xdg-desktop-portal did not take its name"));
        return true;
    }

    QDBusConnection bus() const { return m_connection; }
    QString error() const { return m_error; }

private:
    static inline const QString kConnection = QStringLiteral("vesper-test-kde-portal");

    bool owned(const QString &name)
    {
        return QTest::qWaitFor(
            [&] { return m_connection.interface()->isServiceRegistered(name).value(); }, kWaitMs);
    }
    bool fail(const QString &why)
    {
        m_error = why;
        return false;
    }

    QTemporaryDir m_dir;
    Program m_bus;
    Program m_backend;
    Program m_frontend;
    QString m_address;
    QDBusConnection m_connection{QString()};
    QString m_error;
};

/// What became of one dictation in one field.
struct Outcome {
    bool delivered = false;
    Delivered how = Delivered::Inserted;
    QString failure;
    QString field;
};

class TypingAcrossDesktops : public ::testing::TestWithParam<Row>
{
protected:
    static void SetUpTestSuite()
    {
        s_xvfbDisplay = qEnvironmentVariable("DISPLAY");
        if (!test::X11WindowManager::available())
            return;
        // One window manager for the whole binary (its atom outlives it).
        s_windowManager = new test::X11WindowManager;
        ASSERT_TRUE(s_windowManager->start()) << "openbox did not start";
    }
    static void TearDownTestSuite()
    {
        delete s_windowManager;
        s_windowManager = nullptr;
        QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("us")});
    }

    /// Types `text` into the field through `output` once the field is empty.
    Outcome deliver(TextOutputService &output, GtkTarget &target, const QString &text)
    {
        Outcome outcome;
        if (!target.clear()) {
            outcome.failure = QStringLiteral("the field did not empty");
            return outcome;
        }
        std::optional<TextOutputServiceProtocol::Result> result;
        output.insertText(text, OutputMode::Type,
                          [&](const TextOutputServiceProtocol::Result &r) { result = r; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs)) {
            outcome.failure = QStringLiteral("no answer");
            return outcome;
        }
        outcome.delivered = result->ok();
        outcome.how = result->delivered;
        if (result->failure)
            outcome.failure = result->failure->message;
        // Given the time to show it.
        (void)target.waitForText(text);
        outcome.field = target.text();
        return outcome;
    }

    static inline QString s_xvfbDisplay;
    static inline test::X11WindowManager *s_windowManager = nullptr;
    static inline QStringList s_table;
};

QString words(const Outcome &outcome)
{
    if (!outcome.delivered)
        return QStringLiteral("failed: ") + outcome.failure;
    switch (outcome.how) {
    case Delivered::Inserted:
        return QStringLiteral("typed, read back");
    case Delivered::Typed:
        return QStringLiteral("typed");
    case Delivered::PastedOffLayout:
        return QStringLiteral("pasted instead");
    }
    return {};
}

TEST_P(TypingAcrossDesktops, TheFieldHoldsTheDictationOrVesperSaysItPastedIt)
{
    const Row &row = GetParam();
    const QString layout = QLatin1String(row.layout);
    const bool wayland = row.desktop != Desktop::X11;
    const WaylandCompositor::Kind kind = row.desktop == Desktop::KWinPortal
                                             ? WaylandCompositor::Kind::KWin
                                             : WaylandCompositor::Kind::Sway;
    if (!GtkTarget::available())
        GTEST_SKIP() << "python3 with the GTK 3 bindings is not installed";
    if (row.desktop == Desktop::X11 && !s_windowManager)
        GTEST_SKIP() << "openbox is not installed";
    if (wayland && WaylandCompositor::binary(kind).isEmpty())
        GTEST_SKIP() << "the compositor is not installed";
    if (row.desktop == Desktop::Sway || row.desktop == Desktop::SwayXWayland) {
        if (QStandardPaths::findExecutable(QStringLiteral("wtype")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xhost")).isEmpty())
            GTEST_SKIP() << "wtype or xhost is not installed";
    }
    if (row.desktop == Desktop::SwayXWayland &&
        QStandardPaths::findExecutable(QStringLiteral("Xwayland")).isEmpty())
        GTEST_SKIP() << "Xwayland is not installed";
    if (row.desktop == Desktop::KWinPortal &&
        (!KdePortal::available() ||
         QStandardPaths::findExecutable(QStringLiteral("pipewire")).isEmpty() ||
         QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()))
        GTEST_SKIP() << "xdg-desktop-portal-kde, pipewire or dbus-run-session is not installed";

    ScopedEnvironment env;
    WaylandCompositor compositor;
    Program heldKeyboard;
    KdePortal portal;
    QProcessEnvironment targetEnv = QProcessEnvironment::systemEnvironment();

    switch (row.desktop) {
    case Desktop::X11:
        env.set("DISPLAY", s_xvfbDisplay);
        env.unset("WAYLAND_DISPLAY");
        env.unset("XDG_SESSION_TYPE");
        ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {layout}), 0);
        targetEnv.insert(QStringLiteral("DISPLAY"), s_xvfbDisplay);
        break;
    case Desktop::Sway:
    case Desktop::SwayXWayland: {
        const bool xwayland = row.desktop == Desktop::SwayXWayland;
        compositor.setKeyboardLayout(layout);
        ASSERT_TRUE(
            compositor.start(kind, QStringLiteral("input * xkb_layout %1\n").arg(layout), xwayland))
            << compositor.errorString().toStdString();
        // The user's own keyboard, always there (a keyboard coming or going
        // moves the focus).
        heldKeyboard.process = std::make_unique<QProcess>();
        heldKeyboard.process->setProcessEnvironment(compositor.clientEnvironment());
        heldKeyboard.process->start(QStringLiteral("wtype"),
                                    {QStringLiteral("-s"), QStringLiteral("600000")});
        ASSERT_TRUE(heldKeyboard.process->waitForStarted(5000));
        env.set("WAYLAND_DISPLAY", compositor.socketPath());
        env.set("XDG_RUNTIME_DIR", compositor.runtimeDir());
        env.set("SWAYSOCK", compositor.swaySocket());
        env.unset("XDG_SESSION_TYPE");
        targetEnv = compositor.clientEnvironment();
        if (xwayland) {
            ASSERT_TRUE(compositor.waitForX11(kWaitMs)) << compositor.log().toStdString();
            // XWayland lets in its own user alone; this process (root) is
            // Vesper and the field's owner here.
            QProcessEnvironment display;
            display.insert(QStringLiteral("DISPLAY"), compositor.x11Display());
            Program xhost;
            xhost.process = compositor.runAsUser(QStringLiteral("xhost"),
                                                 {QStringLiteral("+si:localuser:root")}, display);
            ASSERT_TRUE(xhost.process && xhost.process->waitForFinished(kWaitMs) &&
                        xhost.process->exitCode() == 0)
                << (xhost.process ? xhost.process->readAllStandardError().toStdString() : "");
            env.set("DISPLAY", compositor.x11Display());
            env.set("XAUTHORITY", compositor.xauthority());
            targetEnv.insert(QStringLiteral("DISPLAY"), compositor.x11Display());
            targetEnv.insert(QStringLiteral("XAUTHORITY"), compositor.xauthority());
            targetEnv.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
        } else {
            env.unset("DISPLAY");
            targetEnv.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        }
        break;
    }
    case Desktop::KWinPortal:
        compositor.setKeyboardLayout(layout);
        compositor.setPipeWire(true);
        ASSERT_TRUE(compositor.start(kind)) << compositor.errorString().toStdString();
        ASSERT_TRUE(portal.start(compositor)) << portal.error().toStdString() << "\n"
                                              << compositor.log().toStdString();
        env.set("WAYLAND_DISPLAY", compositor.socketPath());
        env.set("XDG_RUNTIME_DIR", compositor.runtimeDir());
        env.unset("DISPLAY");
        env.unset("XDG_SESSION_TYPE");
        targetEnv = compositor.clientEnvironment();
        targetEnv.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        break;
    }
    // The user's layout where the compositor does not give one to a client.
    env.set("XKB_DEFAULT_LAYOUT", layout);
    targetEnv.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));

    // A GTK 3 one-line entry, as in a dialog; it has the focus.
    GtkTarget target;
    ASSERT_TRUE(target.start(targetEnv, {QStringLiteral("vesper-champ"), QStringLiteral("entry")}))
        << "the GTK field never got the focus (DISPLAY "
        << targetEnv.value(QStringLiteral("DISPLAY")).toStdString() << ", XAUTHORITY "
        << targetEnv.value(QStringLiteral("XAUTHORITY")).toStdString() << ")\n"
        << compositor.log().toStdString();

    // The back ends the application builds for this desktop.
    DesktopSession session(readSession(&keyboardReadProblem), false);
    std::unique_ptr<KeySynthesizer> keys;
    if (row.desktop == Desktop::KWinPortal) {
        // KDE's portal on its own bus (the session reader asks the process's);
        // the first typing opens its session, which KDE grants without asking.
        keys = makeRemoteDesktopKeySynthesizer(portal.bus(), {}, session.wayland());
    } else {
        keys = makeKeySynthesizer(session);
    }
    ASSERT_TRUE(keys);
    // Each dictation goes into an emptied field: no join with the one before.
    PasteTimings timings;
    timings.joinWindow = std::chrono::milliseconds(0);
    TextOutputService output(std::move(keys), makeClipboard(session), timings);
    if (session.choice().xwaylandTyping)
        output.setX11Keys(makeXTestKeySynthesizer());
    output.setFocusSource(makeFocusSource(chooseFocusSource(readFocusFacts(wayland))));
    EXPECT_EQ(session.choice().xwaylandTyping, row.desktop == Desktop::SwayXWayland);

    for (const QString &text : {kOnFrenchKeys, kSentence}) {
        const Outcome outcome = deliver(output, target, text);
        // The layout has every character of the text, or the portal cannot
        // type it: KDE's back end types on the user's layout alone.
        const bool pasteExpected = row.desktop == Desktop::KWinPortal &&
                                   (text == kSentence || layout != QLatin1String("fr"));
        const bool reportedPaste = outcome.delivered && outcome.how == Delivered::PastedOffLayout;
        const bool ok =
            outcome.delivered && outcome.field == text && reportedPaste == pasteExpected;
        s_table << QStringLiteral("%1 | %2 | %3 | %4")
                       .arg(QString::fromUtf8(row.name).leftJustified(22),
                            (text == kSentence ? QStringLiteral("sentence")
                                               : QStringLiteral("French keys"))
                                .leftJustified(11),
                            words(outcome).leftJustified(16),
                            ok ? QStringLiteral("the dictation")
                               : QStringLiteral("\"%1\"").arg(outcome.field));
        EXPECT_TRUE(outcome.delivered) << outcome.failure.toStdString();
        EXPECT_EQ(outcome.field, text);
        EXPECT_EQ(reportedPaste, pasteExpected) << words(outcome).toStdString();
    }
    std::printf("%-22s | %-11s | %-16s | field\n%s\n", "desktop", "text", "reported",
                qPrintable(s_table.join(QLatin1Char('\n'))));
}

INSTANTIATE_TEST_SUITE_P(Desktops, TypingAcrossDesktops,
                         ::testing::Values(Row{"x11_openbox_fr", Desktop::X11, "fr"},
                                           Row{"x11_openbox_us", Desktop::X11, "us"},
                                           Row{"sway_fr", Desktop::Sway, "fr"},
                                           Row{"sway_us", Desktop::Sway, "us"},
                                           Row{"sway_xwayland_fr", Desktop::SwayXWayland, "fr"},
                                           Row{"sway_xwayland_us", Desktop::SwayXWayland, "us"},
                                           Row{"kwin_portal_fr", Desktop::KWinPortal, "fr"},
                                           Row{"kwin_portal_us", Desktop::KWinPortal, "us"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vesper
