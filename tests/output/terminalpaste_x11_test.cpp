// Paste into real terminal emulators on a private Xvfb with a window manager
// (openbox keeps _NET_ACTIVE_WINDOW): lxterminal gets Ctrl+Shift+V, xterm
// Shift+Insert and the primary selection, a Qt field still Ctrl+V.
#include "focusask.h"
#include "output/textoutputservice.h"
#include "pastetargetprocess.h"
#include "support/recordinglog.h"
#include "support/x11windowmanager.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>

namespace vesper {
namespace {

constexpr int kWaitMs = 15000;

/// A program started for the test, stopped at the end.
class Program
{
public:
    bool start(const QString &program, const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(program, arguments);
        return m_process.waitForStarted();
    }
    ~Program()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }

private:
    QProcess m_process;
};

/// The window manager for the whole binary: it tells which window is active.
class TerminalPaste : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_windowManager = new test::X11WindowManager;
        ASSERT_TRUE(s_windowManager->start()) << "openbox did not start";
    }
    static void TearDownTestSuite()
    {
        delete s_windowManager;
        s_windowManager = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_display != nullptr);
        ASSERT_TRUE(m_dir.isValid());
        // What the user had: a clipboard and a primary selection of their own.
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("ancien presse-papier"), QClipboard::Clipboard);
        clipboard->setText(QStringLiteral("ancienne sélection"), QClipboard::Selection);
    }
    void TearDown() override { XCloseDisplay(m_display); }

    /// Starts `terminal` running `cat > file` and waits until it has the focus.
    void startTerminal(const QString &terminal, const QStringList &run, const QString &appClass)
    {
        const QString command = QStringLiteral("cat > '%1'").arg(output());
        ASSERT_TRUE(m_terminal.start(
            terminal, run + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), command}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return activeClass() == appClass; }, kWaitMs))
            << "active: " << activeClass().toStdString();
        // cat has opened its file once it exists: the shell is running in the terminal.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(output()); }, kWaitMs));
    }

    QString output() const { return m_dir.filePath(QStringLiteral("dictation.txt")); }

    /// Pastes `text` through the service, then ends the line as the user would.
    void paste(const QString &text)
    {
        // The old clipboard goes back only once the terminal has read the text.
        TextOutputService service(makeXTestKeySynthesizer());
        service.setFocusSource(makeX11FocusSource());
        bool done = false;
        std::optional<Failure> failure;
        service.insertText(text, OutputMode::PasteOnly,
                           [&](const TextOutputServiceProtocol::Result &r) {
                               failure = r.failure;
                               done = true;
                           });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
        ASSERT_FALSE(failure.has_value()) << failure->message.toStdString();
        tap(XK_Return);
    }

    void tap(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XSync(m_display, False);
    }

    bool waitForFile(const QByteArray &expected)
    {
        return QTest::qWaitFor(
            [&] {
                QFile file(output());
                return file.open(QIODevice::ReadOnly) && file.readAll() == expected;
            },
            kWaitMs);
    }
    QByteArray fileContents()
    {
        QFile file(output());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }

    static inline test::X11WindowManager *s_windowManager = nullptr;
    Display *m_display = XOpenDisplay(nullptr);
    QTemporaryDir m_dir;
    /// The class of the window the window manager calls active.
    QString activeClass() { return test::askFocus(*m_focus).application; }

    std::unique_ptr<FocusedApplicationSource> m_focus = makeX11FocusSource();
    Program m_terminal;
};

TEST_F(TerminalPaste, LxterminalGetsControlShiftV)
{
    ASSERT_NO_FATAL_FAILURE(startTerminal(QStringLiteral("lxterminal"), {QStringLiteral("-e")},
                                          QStringLiteral("Lxterminal")));
    test::RecordingLog log;
    ASSERT_NO_FATAL_FAILURE(paste(QStringLiteral("Bonjour le terminal, ça va ?")));
    EXPECT_TRUE(waitForFile("Bonjour le terminal, ça va ?\n")) << fileContents().toStdString();
    EXPECT_TRUE(
        log.contains(QStringLiteral("Output: Terminal au premier plan (Lxterminal) → Ctrl+Maj+V")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard),
              QStringLiteral("ancien presse-papier"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection),
              QStringLiteral("ancienne sélection"));
}

TEST_F(TerminalPaste, XtermGetsShiftInsertAndThePrimarySelection)
{
    ASSERT_NO_FATAL_FAILURE(
        startTerminal(QStringLiteral("xterm"), {QStringLiteral("-e")}, QStringLiteral("XTerm")));
    test::RecordingLog log;
    ASSERT_NO_FATAL_FAILURE(paste(QStringLiteral("Dictée dans xterm.")));
    EXPECT_TRUE(waitForFile("Dictée dans xterm.\n")) << fileContents().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(
        "Output: Terminal au premier plan (XTerm) → Maj+Inser + sélection primaire")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    // Both put back as the user had them.
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard),
              QStringLiteral("ancien presse-papier"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection),
              QStringLiteral("ancienne sélection"));
}

TEST_F(TerminalPaste, AQtFieldStillGetsControlV)
{
    PasteTarget target;
    ASSERT_TRUE(target.start());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return activeClass() == QStringLiteral("output_paste_target"); }, kWaitMs))
        << "active: " << activeClass().toStdString();
    test::RecordingLog log;
    TextOutputService service(makeXTestKeySynthesizer());
    service.setFocusSource(makeX11FocusSource());
    bool done = false;
    service.insertText(QStringLiteral("Champ Qt"), OutputMode::PasteOnly,
                       [&](const TextOutputServiceProtocol::Result &) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    EXPECT_TRUE(target.waitForText(QStringLiteral("Champ Qt"))) << target.text().toStdString();
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("Output: Texte collé + presse-papier restauré")});
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection),
              QStringLiteral("ancienne sélection"));
}

} // namespace
} // namespace vesper
