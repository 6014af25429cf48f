// Insertion on a real X server (private Xvfb): a separate target process has
// a focused text field and owns the clipboard at first; Vesper's service, in
// this process, pastes into it through XTest and restores the clipboard.
#include "output/textoutputservice.h"
#include "pastetargetprocess.h"
#include "support/recordinglog.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <map>

namespace vesper {
namespace {

using namespace std::chrono_literals;

const QByteArray kOldPlain = "ancien texte";
const QByteArray kOldHtml = "<b>ancien</b> texte";
// Upper bound in milliseconds for every wait on a completion or on the target. QTest::qWaitFor
// keeps the event loop running while it waits, so queued timers and X replies are still handled.
constexpr int kWaitMs = 10000;

/// This test's own connection, standing in for the user's keyboard.
class Keyboard
{
public:
    // Opens a second connection to the display named by the DISPLAY environment variable.
    // XOpenDisplay returns null when it cannot connect; ok() reports that, and SetUp asserts it
    // before any key is sent.
    Keyboard()
        : m_display(XOpenDisplay(nullptr))
    {
    }
    ~Keyboard()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }
    // Maps a keysym to a keycode in the server's current keyboard map. The result is 0 when no key
    // carries that keysym, which the held-modifier test checks before pressing anything.
    unsigned code(KeySym sym) const { return XKeysymToKeycode(m_display, sym); }
    void set(KeySym sym, bool down)
    {
        // XTest makes the server treat this as a real press or release. XSync then waits until the
        // server has processed it, so a following isDown or a query by the target sees the new
        // state.
        XTestFakeKeyEvent(m_display, code(sym), down ? True : False, CurrentTime);
        XSync(m_display, False);
    }
    void tap(KeySym sym)
    {
        set(sym, true);
        set(sym, false);
    }
    bool isDown(KeySym sym) const
    {
        // XQueryKeymap fills a 256-bit vector with one bit per keycode, held at byte c/8, bit c%8.
        // For example, keycode 13 is byte 1, bit 5.
        char keys[32] = {};
        XQueryKeymap(m_display, keys);
        const unsigned c = code(sym);
        return (keys[c / 8] & (1 << (c % 8))) != 0;
    }

private:
    Display *m_display;
};

// Keeps the one completion of a delivery. The callback captures this, so the Done must outlive the
// call; each test keeps it on the stack until wait() has returned.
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
        // Returns false when no completion came within kWaitMs. The tests assert on it, so a hang
        // fails the test instead of blocking it.
        return QTest::qWaitFor([this] { return called; }, kWaitMs);
    }
};

class X11Output : public ::testing::Test
{
protected:
    // One target process serves every test in the suite, so its window gets the focus only once.
    // The assertion message covers the case where start() never reports the focus.
    static void SetUpTestSuite()
    {
        s_target = new PasteTarget;
        ASSERT_TRUE(s_target->start()) << "the target window never got the focus";
    }
    static void TearDownTestSuite()
    {
        delete s_target;
        s_target = nullptr;
    }
    // Every test starts from the same state: an empty field, the clipboard owned by the target
    // with both a plain and an HTML form of the old text, and no recorded keys. Each ask must get
    // a non-empty reply before the clipboard is checked.
    void SetUp() override
    {
        ASSERT_TRUE(keyboard.ok());
        ASSERT_FALSE(target().ask("clear", "cleared").isEmpty());
        ASSERT_FALSE(target().ask("own", "owned").isEmpty());
        const auto before = target().clipboard();
        ASSERT_EQ(before.at("text/plain"), kOldPlain);
        ASSERT_EQ(before.at("text/html"), kOldHtml);
        // Drops the key events recorded while the field was reset, so the later checks of
        // target().keys() see only what the test itself caused.
        target().forgetKeys();
    }
    static PasteTarget &target() { return *s_target; }

    /// Types "z" and waits until it arrives: every key event sent before it has
    /// arrived too, so the recorded events are complete.
    void typeSentinel(const QString &expectedText)
    {
        // The z is appended to whatever the field already holds, so expectedText must include that
        // earlier content.
        keyboard.tap(XK_z);
        ASSERT_TRUE(target().waitForText(expectedText)) << target().text().toStdString();
    }

    Keyboard keyboard;
    // Shared by all tests and owned here: created in SetUpTestSuite and deleted in
    // TearDownTestSuite. Being inline, it needs no separate definition outside the class.
    static inline PasteTarget *s_target = nullptr;
};

class X11PasteModes : public X11Output, public ::testing::WithParamInterface<OutputMode>
{
};

TEST_P(X11PasteModes, PastesIntoTheFieldAndRestoresBothFormats)
{
    test::RecordingLog log;
    TextOutputService output(makeXTestKeySynthesizer()); // the real delays
    Done done;
    // The leading spaces and the trailing newline go in, and the field is then awaited for the
    // text without them, so trimming happens before the paste.
    output.insertText(QStringLiteral("  Bonjour le monde \n"), GetParam(), done.callback());
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(done.failure.has_value());
    EXPECT_TRUE(target().waitForText(QStringLiteral("Bonjour le monde")))
        << target().text().toStdString();

    // The restored clipboard must carry both formats the target owned before, byte for byte, not
    // only the plain text.
    const auto after = target().clipboard();
    ASSERT_TRUE(after.contains("text/plain") && after.contains("text/html"));
    EXPECT_EQ(after.at("text/plain"), kOldPlain);
    EXPECT_EQ(after.at("text/html"), kOldHtml);
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("Output: Texte collé + presse-papier restauré")});
}

// Auto and PasteOnly are run with the same expectations: on this server both paste through the
// clipboard and restore it the same way.
INSTANTIATE_TEST_SUITE_P(Modes, X11PasteModes,
                         ::testing::Values(OutputMode::Auto, OutputMode::PasteOnly));

TEST_F(X11Output, ClipboardModeLeavesTheTextAndSendsNoKey)
{
    test::RecordingLog log;
    TextOutputService output(makeXTestKeySynthesizer());
    Done done;
    output.insertText(QStringLiteral("Texte copié"), OutputMode::Clipboard, done.callback());
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(done.failure.has_value());
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("Output: Copié dans le presse-papier (mode clipboard)")});

    // The sentinel z proves that every key the service might have sent has reached the target.
    // Only z may then appear among the recorded keys, which shows that clipboard mode sends
    // nothing.
    typeSentinel(QStringLiteral("z"));
    ASSERT_FALSE(target().keys().isEmpty());
    for (const auto &key : target().keys())
        EXPECT_EQ(key.keysym, unsigned(XK_z)) << "unexpected key " << std::hex << key.keysym;

    // Clipboard mode sets only plain text and never restores, so the old HTML form is gone.
    const auto after = target().clipboard();
    EXPECT_EQ(after.at("text/plain"), QByteArray("Texte copié"));
    EXPECT_FALSE(after.contains("text/html"));
}

TEST_F(X11Output, CancelInTheFirstWaitSendsNothingAndKeepsTheText)
{
    // Both first waits are 60 s, so the delivery is still in its first wait when cancel() is
    // called right after. The completion can only come from the cancellation.
    TextOutputService output(makeXTestKeySynthesizer(), {60s, 60s});
    Done done;
    output.insertText(QStringLiteral("Annulé"), OutputMode::Auto, done.callback());
    output.cancel();
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(done.failure.has_value());

    typeSentinel(QStringLiteral("z"));
    ASSERT_FALSE(target().keys().isEmpty());
    for (const auto &key : target().keys())
        EXPECT_EQ(key.keysym, unsigned(XK_z));
    // A cancel does not restore: the new text stays on the clipboard, where the user can still
    // paste it by hand.
    EXPECT_EQ(target().clipboard().at("text/plain"), QByteArray("Annulé"));
}

struct HeldChord {
    const char *name;
    KeySym alt;
    KeySym super;
};

class X11HeldModifiers : public X11Output, public ::testing::WithParamInterface<HeldChord>
{
};

TEST_P(X11HeldModifiers, PasteCarriesOnlyControlAndLeavesNoKeyStuck)
{
    const HeldChord chord = GetParam();
    // A keysym with no key on this server's map gives code 0, and pressing it would test nothing,
    // so the case stops here instead.
    ASSERT_NE(keyboard.code(chord.alt), 0u);
    ASSERT_NE(keyboard.code(chord.super), 0u);
    // The user still holds the hotkey when the paste goes out.
    keyboard.set(chord.alt, true);
    keyboard.set(chord.super, true);
    // Both keys must be down on the server before the delivery starts, so the service finds them
    // held.
    ASSERT_TRUE(keyboard.isDown(chord.alt) && keyboard.isDown(chord.super));

    TextOutputService output(makeXTestKeySynthesizer());
    Done done;
    output.insertText(QStringLiteral("Alt tenu"), OutputMode::Auto, done.callback());
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(target().waitForText(QStringLiteral("Alt tenu"))) << target().text().toStdString();

    const auto keys = target().keys();
    // The first press of v or V is the paste key. Its state field holds the modifiers the target
    // saw at that moment.
    const auto v = std::find_if(keys.cbegin(), keys.cend(), [](const auto &k) {
        return k.press && (k.keysym == XK_v || k.keysym == XK_V);
    });
    ASSERT_NE(v, keys.cend()) << "the target never saw the V key";
    // Of the four masks checked, only ControlMask may be set. A leftover held Alt or Super would
    // make the target see a different chord than Ctrl+V.
    EXPECT_EQ(v->state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask), unsigned(ControlMask))
        << "state 0x" << std::hex << v->state;

    // Nothing is left down by the paste…
    EXPECT_FALSE(keyboard.isDown(chord.alt));
    // The service released the user's held keys as part of the paste, and it released its own
    // Control and v too, so the server shows none of them down.
    EXPECT_FALSE(keyboard.isDown(chord.super));
    EXPECT_FALSE(keyboard.isDown(XK_Control_L));
    EXPECT_FALSE(keyboard.isDown(XK_v));
    // …nor after the user's own key-up arrives later.
    keyboard.set(chord.super, false);
    // The user's real release arrives for keys the service already released, and it must leave
    // them up rather than flip any state.
    keyboard.set(chord.alt, false);
    EXPECT_FALSE(keyboard.isDown(chord.alt));
    EXPECT_FALSE(keyboard.isDown(chord.super));
    target().forgetKeys();
    // The field already holds the pasted text, so the sentinel arrives appended to it.
    typeSentinel(QStringLiteral("Alt tenuz"));
    const auto after = target().keys();
    ASSERT_FALSE(after.isEmpty());
    // The first key after the paste carries no modifier state, so no modifier stayed latched on
    // the server.
    EXPECT_EQ(after.first().state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask), 0u);
}

// The name function gives each instance a readable suffix, Left or Right, taken from the chord's
// name field.
INSTANTIATE_TEST_SUITE_P(Chords, X11HeldModifiers,
                         ::testing::Values(HeldChord{"Left", XK_Alt_L, XK_Super_L},
                                           HeldChord{"Right", XK_Alt_R, XK_Super_R}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace vesper
