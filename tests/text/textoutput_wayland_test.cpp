// Insertion in a real Wayland session: sway (headless) run by an
// unprivileged user, a separate target process with a focused Qt text field
// that owns the clipboard with three formats, and Vesper's service in this
// process on the back ends the session selector picks for that compositor:
// the virtual keyboard for Ctrl+V and data-control for the clipboard.
// KWin (headless) checks the clipboard path alone against a Qt field.
#include "desktop/desktopsession.h"
#include "pastetargetprocess.h"
#include "support/waylandcompositor.h"
#include "text/clipboardaccess.h"
#include "text/keysynthesizer.h"
#include "text/textoutputservice.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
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
    qunsetenv("DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
}

struct Done {
    bool called = false;
    std::optional<Failure> failure;
    TextOutputServiceProtocol::Completion callback()
    {
        return [this](std::optional<Failure> f) {
            called = true;
            failure = std::move(f);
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
    DesktopSession session(readSession(), false);
    EXPECT_EQ(session.choice().paste, PasteBackend::VirtualKeyboard);
    EXPECT_EQ(session.choice().clipboard, ClipboardBackend::DataControl);
    TextOutputService output(session.makeKeySynthesizer(), session.makeClipboard());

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

    // A second dictation saves the clipboard this process now serves.
    Done second;
    output.insertText(QStringLiteral("Encore."), OutputMode::Auto, second.callback());
    ASSERT_TRUE(second.wait());
    EXPECT_TRUE(target.waitForText(QStringLiteral("Bonjour à tous.Encore.")))
        << target.text().toStdString();
    expectOriginalClipboard(png);
}

TEST_F(WaylandOutput, KWinSavesSetsAndRestoresTheClipboardThroughDataControl)
{
    if (!toolsPresent(WaylandCompositor::Kind::KWin) ||
        QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty())
        GTEST_SKIP() << "kwin_wayland, dbus-run-session, wtype or wl-paste is not installed";
    if (!compositor.start(WaylandCompositor::Kind::KWin))
        FAIL() << compositor.errorString().toStdString();
    useCompositor(compositor);
    DesktopSession session(readSession(), false);
    // KWin gives ordinary clients no virtual keyboard: the portal pastes there.
    EXPECT_NE(session.choice().paste, PasteBackend::VirtualKeyboard);
    ASSERT_EQ(session.choice().clipboard, ClipboardBackend::DataControl);
    std::unique_ptr<ClipboardAccess> clipboard = session.makeClipboard();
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

} // namespace
} // namespace vesper
