// Typing instead of pasting on X11: a private Xvfb with the French AZERTY
// layout (setxkbmap fr) and a window manager (openbox), a GTK 3 text field in
// another process, and the XTest back end typing through spare key codes.
#include "gtktargetprocess.h"
#include "output/keysynthesizer.h"
#include "output/textoutputservice.h"
#include "support/recordinglog.h"
#include "support/x11windowmanager.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <vector>

namespace vesper {
namespace {

// Upper bound for each wait on the GTK process or on the typing callback, so a lost event turns
// into a failed check rather than a hang.
constexpr int kWaitMs = 15000;
// The layout tests in this suite show that É, œ and Ç sit on no key of the French layout, so this
// sentence needs spare key codes as well as the layout's own keys.
const QString kSentence = QStringLiteral("Élève, où est l'œuvre « Ça » ? 42 €");

/// The whole core key map, to compare before and after a typing.
std::vector<KeySym> keyMap(Display *display)
{
    // XDisplayKeycodes gives the code range, and XGetKeyboardMapping returns perCode keysyms for
    // each code in one flat array; codes 8 to 255 with 7 per code give 248 × 7 = 1736 entries.
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display, &minCode, &maxCode);
    KeySym *syms = XGetKeyboardMapping(display, static_cast<KeyCode>(minCode),
                                       maxCode - minCode + 1, &perCode);
    // The copy into a vector, made before XFree, lets two maps be compared with ==.
    std::vector<KeySym> map(syms, syms + (maxCode - minCode + 1) * perCode);
    XFree(syms);
    return map;
}

// Spins the Qt event loop until the callback fires; a callback that never comes within kWaitMs is
// reported as Unavailable, so the caller's check fails instead of blocking.
KeysResult typeAndWait(KeySynthesizer &keys, const QString &text)
{
    std::optional<KeysResult> result;
    keys.typeText(text, [&](KeysResult r) { result = r; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, kWaitMs))
        return KeysResult::Unavailable;
    return *result;
}

class X11Typing : public ::testing::Test
{
protected:
    // Runs once for the whole suite: the layout is set before openbox starts, and a non-zero exit
    // from setxkbmap aborts the setup. The window manager lives in the static pointer until
    // TearDownTestSuite deletes it.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), {QStringLiteral("fr")}), 0);
        s_windowManager = new test::X11WindowManager;
        ASSERT_TRUE(s_windowManager->start()) << "openbox did not start";
    }
    static void TearDownTestSuite()
    {
        delete s_windowManager;
        s_windowManager = nullptr;
    }

    // Each test gets a fresh GTK field that must hold the focus before anything is typed; a
    // display that failed to open in the member initializer stops the test here.
    void SetUp() override
    {
        if (!GtkTarget::available())
            GTEST_SKIP() << "python3 with the GTK 3 bindings is not installed";
        ASSERT_NE(m_display, nullptr);
        ASSERT_TRUE(m_target.start()) << "the GTK field never got the focus";
    }
    void TearDown() override
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    // Sends one fake press or release on whatever code the current map gives for sym; XSync waits
    // until the server has handled it, so the state reads that follow see the change.
    void holdKey(KeySym sym, bool press)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, sym), press ? True : False,
                          CurrentTime);
        XSync(m_display, False);
    }

    static inline test::X11WindowManager *s_windowManager = nullptr;
    // Each test opens its own connection on the DISPLAY of the environment; it stays null if that
    // fails.
    Display *m_display = XOpenDisplay(nullptr);
    GtkTarget m_target;
};

TEST_F(X11Typing, TheSentenceArrivesExactlyWithTheHotkeyStillHeldAndTheKeyMapComesBack)
{
    // Taken before anything is typed, so the map after the typing can be compared entry by entry.
    const std::vector<KeySym> before = keyMap(m_display);
    // The user still holds the hotkey (Alt + Super) when the text is typed.
    holdKey(XK_Alt_L, true);
    // Alt and Super stay down throughout the typing, and the text is still expected to arrive
    // unchanged.
    holdKey(XK_Super_L, true);
    std::unique_ptr<KeySynthesizer> keys = makeXTestKeySynthesizer();
    // The trailing line break is typed as Return and must show up in the field.
    EXPECT_EQ(typeAndWait(*keys, kSentence + QLatin1Char('\n')), KeysResult::Sent);
    EXPECT_TRUE(m_target.waitForText(kSentence + QLatin1Char('\n')))
        << m_target.text().toStdString();
    // Released in the reverse order of pressing.
    holdKey(XK_Super_L, false);
    holdKey(XK_Alt_L, false);

    // The spare key codes lose their symbols again a little later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return keyMap(m_display) == before; }, kWaitMs))
        << "the key map was not put back";
    // And a second typing works as the first.
    ASSERT_TRUE(m_target.clear());
    // The second typing reuses the same synthesizer once the map is back, with no-break spaces
    // around the word.
    EXPECT_EQ(typeAndWait(*keys, QStringLiteral("Deux œufs, «\u00a0merci\u00a0»")),
              KeysResult::Sent);
    EXPECT_TRUE(m_target.waitForText(QStringLiteral("Deux œufs, «\u00a0merci\u00a0»")))
        << m_target.text().toStdString();
}

TEST_F(X11Typing, CapsLockOnChangesNothingAndStaysOn)
{
    // Reads the core keyboard's locked modifiers through XKB; a failed query counts as unlocked.
    const auto capsLocked = [&] {
        XkbStateRec state{};
        return XkbGetState(m_display, XkbUseCoreKbd, &state) == Success &&
               (state.locked_mods & LockMask) != 0;
    };
    // One press and one release toggle Caps Lock on.
    holdKey(XK_Caps_Lock, true);
    holdKey(XK_Caps_Lock, false);
    ASSERT_TRUE(capsLocked());
    std::unique_ptr<KeySynthesizer> keys = makeXTestKeySynthesizer();
    const QString text = QStringLiteral("Élève à l'école, Ça va ? 42 €");
    // The letters must arrive in their own case even though Caps Lock is locked.
    EXPECT_EQ(typeAndWait(*keys, text), KeysResult::Sent);
    EXPECT_TRUE(m_target.waitForText(text)) << m_target.text().toStdString();
    EXPECT_TRUE(capsLocked()) << "Caps Lock is the user's: on again after the typing";
    // Toggles Caps Lock off again, so later tests start unlocked.
    holdKey(XK_Caps_Lock, true);
    holdKey(XK_Caps_Lock, false);
}

TEST_F(X11Typing, TypeModeLeavesTheClipboardAloneAndSaysWhatItTyped)
{
    // Set beforehand so the end of the test can show that Type mode left it untouched.
    QGuiApplication::clipboard()->setText(QStringLiteral("ancien presse-papier"));
    test::RecordingLog log;
    TextOutputService output(makeXTestKeySynthesizer());
    bool done = false;
    std::optional<Failure> failure;
    // Two spaces lead and two trail the text; the field is expected to hold it without them but
    // with the inner line break.
    output.insertText(QStringLiteral("  Première ligne\nseconde ligne.  "), OutputMode::Type,
                      [&](const TextOutputServiceProtocol::Result &r) {
                          failure = r.failure;
                          done = true;
                      });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, kWaitMs));
    EXPECT_FALSE(failure.has_value());
    EXPECT_TRUE(m_target.waitForText(QStringLiteral("Première ligne\nseconde ligne.")))
        << m_target.text().toStdString();
    // 29 counts the trimmed text: "Première ligne" (14) + the line break (1) + "seconde ligne."
    // (14).
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("Output: Texte tapé (29 caractères)")});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ancien presse-papier"));
}

} // namespace
} // namespace vesper
