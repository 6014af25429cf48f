// A terminal on sway (headless, run by an unprivileged user): foot, which
// types ^V for Ctrl+V, gets the dictation with Ctrl+Shift+V once the session's
// focus source (sway's get_tree) has named it.
#include "app/backends.h"
#include "desktop/desktopsession.h"
#include "desktop/focuschoice.h"
#include "output/focus/focusedapplicationsource.h"
#include "output/keysynthesizer.h"
#include "output/textoutputservice.h"
#include "support/recordinglog.h"
#include "support/waylandcompositor.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace vesper {
namespace {

using test::WaylandCompositor;

// Shared by the nested waits below, so the focus wait can take longer than this in total: each
// outer try may itself wait up to this long for an answer.
constexpr int kWaitMs = 15000;

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

TEST(WaylandTerminal, FootOnSwayGetsTheDictationWithControlShiftV)
{
    if (WaylandCompositor::binary(WaylandCompositor::Kind::Sway).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("foot")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("wtype")).isEmpty())
        GTEST_SKIP() << "sway, foot or wtype is not installed";
    WaylandCompositor compositor;
    ASSERT_TRUE(compositor.start(WaylandCompositor::Kind::Sway))
        << compositor.errorString().toStdString();
    // wtype sleeping for 600000 ms keeps one virtual keyboard connected for the whole test, so no
    // keyboard appears or leaves later and moves the focus.
    QProcess heldKeyboard;
    heldKeyboard.setProcessEnvironment(compositor.clientEnvironment());
    heldKeyboard.start(QStringLiteral("wtype"), {QStringLiteral("-s"), QStringLiteral("600000")});
    ASSERT_TRUE(heldKeyboard.waitForStarted(5000));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString output = dir.filePath(QStringLiteral("dictation.txt"));
    QProcess foot;
    foot.setProcessEnvironment(compositor.clientEnvironment());
    foot.setProcessChannelMode(QProcess::ForwardedChannels);
    // stty -echo keeps the pasted text from being echoed on screen, and cat copies what the
    // terminal delivers into the file the test reads back.
    foot.start(QStringLiteral("foot"), {QStringLiteral("sh"), QStringLiteral("-c"),
                                        QStringLiteral("stty -echo; cat > '%1'").arg(output)});
    ASSERT_TRUE(foot.waitForStarted(5000));

    // Must come before DesktopSession is built: it reads these variables, and with DISPLAY and
    // XDG_SESSION_TYPE gone it sees only the sway session.
    qputenv("WAYLAND_DISPLAY", compositor.socketPath().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", compositor.runtimeDir().toLocal8Bit());
    qputenv("SWAYSOCK", compositor.swaySocket().toLocal8Bit());
    qunsetenv("DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
    DesktopSession session(readSession(&keyboardReadProblem), false);
    // The paste must go through the virtual keyboard and the focus through sway's IPC; otherwise
    // the foot-specific shortcut is not what this test exercises.
    ASSERT_EQ(session.choice().paste, PasteBackend::VirtualKeyboard);
    const FocusChoice focus = chooseFocusSource(readFocusFacts(session.info().isWayland()));
    ASSERT_EQ(focus.kind, FocusSourceKind::I3Ipc);

    // foot has the focus, and its shell runs, once sway names it and cat has
    // made the file.
    std::unique_ptr<FocusedApplicationSource> probe = makeFocusSource(focus);
    QString focused;
    // Asks again until sway names foot; a reply naming another window, or no reply, just starts
    // another try.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            bool answered = false;
            probe->ask([&](const FocusedTarget &target) {
                focused = target.application;
                answered = true;
            });
            return QTest::qWaitFor([&] { return answered; }, kWaitMs) &&
                   focused == QLatin1String("foot");
        },
        kWaitMs))
        << "focused: " << focused.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(output); }, kWaitMs));

    // Made before the paste: a keyboard appearing later could move the focus.
    std::unique_ptr<KeySynthesizer> enter = makeKeySynthesizer(session);
    // The service owns its own synthesizer and clipboard; `enter` stays outside it so Return is
    // typed separately, after the paste has finished.
    TextOutputService service(makeKeySynthesizer(session), makeClipboard(session));
    service.setFocusSource(makeFocusSource(focus));
    test::RecordingLog log;
    bool done = false;
    std::optional<Failure> failure;
    // The log line checked below shows the service recognised foot as a terminal and used
    // Ctrl+Shift+V, since Ctrl+V would reach foot as ^V.
    service.insertText(QStringLiteral("Bonjour le terminal, ça va ?"), OutputMode::PasteOnly,
                       [&](const TextOutputServiceProtocol::Result &r) {
                           failure = r.failure;
                           done = true;
                       });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    ASSERT_FALSE(failure.has_value()) << failure->message.toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Output: Terminal au premier plan (foot) → Ctrl+Maj+V")))
        << log.lines().join(QLatin1Char('\n')).toStdString();

    // The line ends as the user would end it; cat writes it out.
    std::optional<KeysResult> entered;
    // The terminal hands a line to cat only on Enter, so without this newline the file stays
    // empty.
    enter->typeText(QStringLiteral("\n"), [&](KeysResult r) { entered = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered.has_value(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return contents(output) == QByteArray("Bonjour le terminal, ça va ?\n"); }, kWaitMs))
        << contents(output).toStdString();

    // foot is stopped first so its shell and cat end before the held keyboard goes away.
    foot.terminate();
    foot.waitForFinished(3000);
    heldKeyboard.kill();
    heldKeyboard.waitForFinished(3000);
}

} // namespace
} // namespace vesper
