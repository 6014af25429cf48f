// Insertion in a real Wayland session: sway (headless) run by an
// unprivileged user, a separate target process with a focused Qt text field
// that owns the clipboard with three formats, and Vesper's service in this
// process on the back ends the session selector picks for that compositor:
// the virtual keyboard for Ctrl+V and data-control for the clipboard.
// KWin (headless) checks the clipboard path alone against a Qt field.
#include "app/backends.h"
#include "desktop/desktopsession.h"
#include "desktop/focuschoice.h"
#include "lineprogram.h"
#include "output/clipboardaccess.h"
#include "output/focus/focusedapplicationsource.h"
#include "output/keysynthesizer.h"
#include "output/textoutputservice.h"
#include "pastetargetprocess.h"
#include "support/waylandcompositor.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <map>

namespace vesper {
namespace {

using test::WaylandCompositor;
using namespace std::chrono_literals;

constexpr int kWaitMs = 15000;

/// Points this process's Wayland clients (the service) at the compositor.
void useCompositor(const WaylandCompositor &compositor)
{
    qputenv("WAYLAND_DISPLAY", compositor.socketPath().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", compositor.runtimeDir().toLocal8Bit());
    if (compositor.swaySocket().isEmpty())
        qunsetenv("SWAYSOCK");
    else
        qputenv("SWAYSOCK", compositor.swaySocket().toLocal8Bit());
    qunsetenv("DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
}

/// The focused window as the application learns it on this session.
std::unique_ptr<FocusedApplicationSource> sessionFocus(const DesktopSession &session)
{
    return makeFocusSource(chooseFocusSource(readFocusFacts(session.info().isWayland())));
}

struct Done {
    bool called = false;
    std::optional<Failure> failure;
    TextOutputServiceProtocol::Completion callback()
    {
        return [this](const TextOutputServiceProtocol::Result &r) {
            called = true;
            failure = r.failure;
        };
    }
    bool wait()
    {
        return QTest::qWaitFor([this] { return called; }, kWaitMs);
    }
};

class WaylandOutput : public ::testing::Test
{
protected:
    bool toolsPresent(WaylandCompositor::Kind kind)
    {
        if (WaylandCompositor::binary(kind).isEmpty())
            return false;
        for (const char *tool : {"wtype", "wl-paste"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return false;
        }
        return true;
    }

    /// Starts the compositor, a long-lived virtual keyboard (the user's own,
    /// always present: a keyboard appearing or leaving moves the focus) and
    /// the target, then has the target own text/plain, text/html and
    /// image/png. Returns the PNG bytes the target put there.
    QByteArray startSession(WaylandCompositor::Kind kind)
    {
        if (!compositor.start(kind)) {
            ADD_FAILURE() << compositor.errorString().toStdString();
            return {};
        }
        heldKeyboard.setProcessEnvironment(compositor.clientEnvironment());
        heldKeyboard.start(QStringLiteral("wtype"),
                           {QStringLiteral("-s"), QStringLiteral("600000")});
        if (!heldKeyboard.waitForStarted(5000)) {
            ADD_FAILURE() << "wtype did not start";
            return {};
        }
        if (!target.start(compositor.clientEnvironment())) {
            ADD_FAILURE() << "the target window never got the focus\n"
                          << compositor.log().toStdString();
            return {};
        }
        // The compositor lets a client set the clipboard only with the serial
        // of an input event it received: a key first (repeated until the
        // clipboard shows the three formats — a new key device may lose its
        // first key).
        for (int attempt = 0; attempt < 20; ++attempt) {
            compositor.runClient(QStringLiteral("wtype"),
                                 {QStringLiteral("-k"), QStringLiteral("F12")});
            const QList<QByteArray> answer = target.ask("own3", "owned");
            if (answer.isEmpty())
                continue;
            const QByteArray png = QByteArray::fromHex(answer.last().mid(6));
            const auto formats = compositor.clipboard();
            if (formats.contains(QStringLiteral("image/png")) &&
                formats.at(QStringLiteral("image/png")) == png &&
                formats.contains(QStringLiteral("text/html")))
                return png;
        }
        ADD_FAILURE() << "the target never owned the clipboard";
        return {};
    }

    void TearDown() override
    {
        heldKeyboard.kill();
        heldKeyboard.waitForFinished(3000);
    }

    void expectOriginalClipboard(const QByteArray &png)
    {
        const auto after = compositor.clipboard();
        ASSERT_TRUE(after.contains(QStringLiteral("text/plain")));
        EXPECT_EQ(after.at(QStringLiteral("text/plain")), QByteArray("ancien texte"));
        ASSERT_TRUE(after.contains(QStringLiteral("text/html")));
        EXPECT_EQ(after.at(QStringLiteral("text/html")), QByteArray("<b>ancien</b> texte"));
        ASSERT_TRUE(after.contains(QStringLiteral("image/png")));
        EXPECT_EQ(after.at(QStringLiteral("image/png")), png) << "the picture came back altered";
    }

    WaylandCompositor compositor;
    QProcess heldKeyboard;
    PasteTarget target; // declared last: closed before the compositor stops
};

TEST_F(WaylandOutput, SwayPastesWithTheVirtualKeyboardAndRestoresEveryFormat)
{
    if (!toolsPresent(WaylandCompositor::Kind::Sway))
        GTEST_SKIP() << "sway, wtype or wl-paste is not installed";
    const QByteArray png = startSession(WaylandCompositor::Kind::Sway);
    ASSERT_FALSE(png.isEmpty());

    useCompositor(compositor);
    DesktopSession session(readSession(&keyboardReadProblem), false);
    EXPECT_EQ(session.choice().paste, PasteBackend::VirtualKeyboard);
    EXPECT_EQ(session.choice().clipboard, ClipboardBackend::DataControl);
    TextOutputService output(makeKeySynthesizer(session), makeClipboard(session));
    output.setFocusSource(sessionFocus(session));

    target.forgetKeys();
    Done first;
    output.insertText(QStringLiteral("Bonjour à tous."), OutputMode::Auto, first.callback());
    ASSERT_TRUE(first.wait());
    EXPECT_FALSE(first.failure.has_value());
    EXPECT_TRUE(target.waitForText(QStringLiteral("Bonjour à tous.")))
        << target.text().toStdString();
    expectOriginalClipboard(png);

    // The target saw Control down, V, then Control up — nothing else typed.
    const auto keys = target.keys();
    const auto v = std::find_if(keys.cbegin(), keys.cend(), [](const auto &k) {
        return k.press && (k.keysym == 0x76 || k.keysym == 0x56);
    });
    ASSERT_NE(v, keys.cend()) << "the target never saw the V key";

    // A second dictation saves the clipboard this process now serves; in
    // the same window it is not glued to the first.
    Done second;
    output.insertText(QStringLiteral("Encore."), OutputMode::Auto, second.callback());
    ASSERT_TRUE(second.wait());
    EXPECT_TRUE(target.waitForText(QStringLiteral("Bonjour à tous. Encore.")))
        << target.text().toStdString();
    expectOriginalClipboard(png);
}

TEST_F(WaylandOutput, SwayReportsWhatGtkWindowsReceived)
{
    // A GTK entry reads the text (the data-control source's send): inserted,
    // the old clipboard back. A window without a text field reads nothing:
    // not pasted, the dictation left on the clipboard.
    if (!toolsPresent(WaylandCompositor::Kind::Sway))
        GTEST_SKIP() << "sway, wtype or wl-paste is not installed";
    const QByteArray png = startSession(WaylandCompositor::Kind::Sway);
    ASSERT_FALSE(png.isEmpty());
    useCompositor(compositor);
    DesktopSession session(readSession(&keyboardReadProblem), false);
    TextOutputService output(makeKeySynthesizer(session), makeClipboard(session));
    output.setFocusSource(sessionFocus(session));
    QProcessEnvironment gtk = compositor.clientEnvironment();
    gtk.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));

    {
        LineProgram entry;
        ASSERT_TRUE(entry.start(QStringLiteral(VESPER_GTK_TARGET), {"entry"}, gtk));
        ASSERT_TRUE(entry.waitFor("ready")) << compositor.log().toStdString();
        Done done;
        output.insertText(QStringLiteral("Champ GTK, « ça marche »."), OutputMode::Auto,
                          done.callback());
        ASSERT_TRUE(done.wait());
        EXPECT_FALSE(done.failure.has_value());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return entry.text() == QStringLiteral("Champ GTK, « ça marche »."); }, kWaitMs))
            << entry.text().toStdString();
        expectOriginalClipboard(png);
    }
    {
        LineProgram button;
        ASSERT_TRUE(button.start(QStringLiteral(VESPER_GTK_TARGET), {"button"}, gtk));
        ASSERT_TRUE(button.waitFor("ready")) << compositor.log().toStdString();
        Done done;
        output.insertText(QStringLiteral("Pas de champ."), OutputMode::Auto, done.callback());
        ASSERT_TRUE(done.wait());
        ASSERT_TRUE(done.failure.has_value());
        EXPECT_EQ(done.failure->error, VesperError::NotPasted);
        EXPECT_EQ(compositor.clipboard()[QStringLiteral("text/plain")],
                  QByteArray("Pas de champ."));
    }
}

TEST_F(WaylandOutput, KWinWithoutAPastePathReportsNotPasted)
{
    // KWin without its portal: no key reaches a Wayland window, the field
    // receives nothing, and the dictation waits on the clipboard.
    if (!toolsPresent(WaylandCompositor::Kind::KWin) ||
        QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty())
        GTEST_SKIP() << "kwin_wayland, dbus-run-session, wtype or wl-paste is not installed";
    if (!compositor.start(WaylandCompositor::Kind::KWin))
        FAIL() << compositor.errorString().toStdString();
    useCompositor(compositor);
    ASSERT_TRUE(target.start(compositor.clientEnvironment()))
        << "the target window never got the focus\n"
        << compositor.log().toStdString();
    DesktopSession session(readSession(&keyboardReadProblem), false);
    TextOutputService output(makeKeySynthesizer(session), makeClipboard(session));
    Done done;
    output.insertText(QStringLiteral("Rien ne colle ici."), OutputMode::Auto, done.callback());
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(done.failure.has_value());
    EXPECT_EQ(done.failure->error, VesperError::NotPasted);
    EXPECT_EQ(target.text(), QString());
    EXPECT_EQ(compositor.clipboard()[QStringLiteral("text/plain")],
              QByteArray("Rien ne colle ici."));
}

TEST_F(WaylandOutput, KWinSavesSetsAndRestoresTheClipboardThroughDataControl)
{
    if (!toolsPresent(WaylandCompositor::Kind::KWin) ||
        QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty())
        GTEST_SKIP() << "kwin_wayland, dbus-run-session, wtype or wl-paste is not installed";
    if (!compositor.start(WaylandCompositor::Kind::KWin))
        FAIL() << compositor.errorString().toStdString();
    useCompositor(compositor);
    DesktopSession session(readSession(&keyboardReadProblem), false);
    // KWin gives ordinary clients no virtual keyboard: the portal pastes there.
    EXPECT_NE(session.choice().paste, PasteBackend::VirtualKeyboard);
    ASSERT_EQ(session.choice().clipboard, ClipboardBackend::DataControl);
    std::unique_ptr<ClipboardAccess> clipboard = makeClipboard(session);
    ASSERT_TRUE(clipboard);

    // No virtual keyboard here, so the Qt field cannot be given the key it
    // needs to own the clipboard: the first owner is wl-copy, serving a PNG
    // picture; the Qt field is the reader.
    ASSERT_TRUE(target.start(compositor.clientEnvironment()))
        << "the target window never got the focus\n"
        << compositor.log().toStdString();
    QImage picture(24, 16, QImage::Format_ARGB32);
    picture.fill(QColor(20, 140, 90, 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    QProcess owner;
    owner.setProcessEnvironment(compositor.clientEnvironment());
    owner.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"),
                                            QStringLiteral("--type"), QStringLiteral("image/png")});
    ASSERT_TRUE(owner.waitForStarted(5000));
    owner.write(png);
    owner.closeWriteChannel();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return compositor.clipboard()[QStringLiteral("image/png")] == png; }, kWaitMs));

    const SavedClipboard saved = clipboard->save();
    ASSERT_EQ(saved.entries().size(), 1u);
    EXPECT_EQ(saved.entries().front().second, png);

    clipboard->setText(QStringLiteral("Dicté"));
    // wl-copy has lost the clipboard and leaves.
    EXPECT_TRUE(QTest::qWaitFor([&] { return owner.state() == QProcess::NotRunning; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto formats = target.clipboard();
            const auto text = formats.find("text/plain");
            return text != formats.end() && text->second == QByteArray("Dicté");
        },
        kWaitMs))
        << "the Qt field never read the dictated text";

    clipboard->restore(saved);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto formats = target.clipboard();
            const auto image = formats.find("image/png");
            return image != formats.end() && image->second == png;
        },
        kWaitMs))
        << "the Qt field never read the restored picture";
    EXPECT_EQ(compositor.clipboard()[QStringLiteral("image/png")], png);
}

/// Lines from a helper process, waited for one by one.
bool waitForLines(QProcess &process, const QByteArray &line, int count, QByteArray &seen)
{
    return QTest::qWaitFor(
        [&] {
            seen += process.readAllStandardOutput();
            return seen.count(line + '\n') >= count;
        },
        kWaitMs);
}

TEST_F(WaylandOutput, MutterShowsTheX11ClipboardToWaylandAppsAndPastesThroughItsRemoteDesktop)
{
    // GNOME has neither data-control nor a virtual keyboard: Vesper's
    // clipboard there is the X11 one through XWayland, and its keys go
    // through the RemoteDesktop portal, which GNOME's backend turns into
    // Mutter's own remote-desktop D-Bus calls. This shows both halves on a
    // headless Mutter: an X11 toolkit client's clipboard (three formats)
    // read by a Wayland field, and Ctrl+V pressed through Mutter's interface
    // pasting it there.
    const QString python = QStringLiteral("/usr/bin/python3");
    if (WaylandCompositor::binary(WaylandCompositor::Kind::Mutter).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty() ||
        !QFileInfo::exists(python))
        GTEST_SKIP() << "mutter, dbus-run-session or python3 is not installed";
    ASSERT_TRUE(compositor.start(WaylandCompositor::Kind::Mutter))
        << compositor.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !compositor.x11Display().isEmpty() && !compositor.xauthority().isEmpty() &&
                   !compositor.busAddress().isEmpty();
        },
        kWaitMs))
        << compositor.log().toStdString();

    // The X11 side: what Vesper's toolkit clipboard is under XWayland.
    QProcessEnvironment x11 = compositor.clientEnvironment();
    x11.remove(QStringLiteral("WAYLAND_DISPLAY"));
    x11.insert(QStringLiteral("DISPLAY"), compositor.x11Display());
    x11.insert(QStringLiteral("XAUTHORITY"), compositor.xauthority());
    x11.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    PasteTarget owner;
    ASSERT_TRUE(owner.start(x11)) << "the X11 client never started";
    const QList<QByteArray> owned = owner.ask("own3", "owned");
    ASSERT_FALSE(owned.isEmpty());
    const QByteArray png = QByteArray::fromHex(owned.last().mid(6));

    QProcessEnvironment bus;
    bus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), compositor.busAddress());
    // A copy the compositor's user can read.
    const QString script = compositor.runtimeDir() + QStringLiteral("/mutterkeyboard.py");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VESPER_MUTTER_KEYBOARD), script));
    QFile::setPermissions(script, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    auto keyboard = compositor.runAsUser(python, {script}, bus);
    ASSERT_TRUE(keyboard);
    keyboard->setReadChannel(QProcess::StandardOutput);
    QByteArray seen;
    ASSERT_TRUE(waitForLines(*keyboard, "ready", 1, seen))
        << keyboard->readAllStandardError().constData();

    // The Wayland field, started last: it has the focus.
    ASSERT_TRUE(target.start(compositor.clientEnvironment()))
        << "the Wayland field never got the focus\n"
        << compositor.log().toStdString();
    int sent = 0;
    const auto key = [&](int code, bool press) {
        keyboard->write(QByteArray::number(code) + (press ? " 1\n" : " 0\n"));
        return waitForLines(*keyboard, "sent", ++sent, seen);
    };
    // The first key of a new remote-desktop session is lost: Shift alone first.
    ASSERT_TRUE(key(42, true) && key(42, false));

    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto formats = target.clipboard();
            const auto html = formats.find("text/html");
            const auto image = formats.find("image/png");
            return html != formats.end() && html->second == QByteArray("<b>ancien</b> texte") &&
                   image != formats.end() && image->second == png;
        },
        kWaitMs))
        << "the Wayland field never saw the X11 clipboard";

    // Ctrl+V written at once: the keys follow each other at once, well
    // within the repeat delay.
    keyboard->write("29 1\n47 1\n47 0\n29 0\n");
    sent += 4;
    ASSERT_TRUE(waitForLines(*keyboard, "sent", sent, seen));
    EXPECT_TRUE(target.waitForText(QStringLiteral("ancien texte"))) << target.text().toStdString();
    keyboard->closeWriteChannel();
    keyboard->waitForFinished(5000);
}

} // namespace
} // namespace vesper
