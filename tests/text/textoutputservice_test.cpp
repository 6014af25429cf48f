// Insertion logic without a display: the order of operations, the waits,
// cancellation, queueing, the saved-clipboard rules and the key sequence.
#include "support/recordinglog.h"
#include "text/contextdetectionservice.h"
#include "text/textoutputservice.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

namespace vesper {
namespace {

using namespace std::chrono_literals;

const QString kPasted = QStringLiteral("Output: Texte collé + presse-papier restauré");
const QString kCopied = QStringLiteral("Output: Copié dans le presse-papier (mode clipboard)");

/// Records the clipboard and key operations instead of doing them.
class RecordingOutput : public TextOutputService
{
public:
    explicit RecordingOutput(Timings timings = {1ms, 1ms},
                             std::unique_ptr<KeySynthesizer> keys = nullptr)
        : TextOutputService(std::move(keys), timings)
    {
    }
    QStringList calls;

protected:
    SavedClipboard saveClipboard() override
    {
        calls << QStringLiteral("save");
        SavedClipboard saved;
        saved.insert(QStringLiteral("text/plain"), "avant");
        return saved;
    }
    void restoreClipboard(const SavedClipboard &saved) override
    {
        calls << QStringLiteral("restore:") + QString::fromUtf8(saved.entries().at(0).second);
    }
    void copyToClipboard(const QString &text) override { calls << QStringLiteral("copy:") + text; }
    void simulatePaste(std::function<void(bool)> done) override
    {
        calls << QStringLiteral("paste");
        QTimer::singleShot(0, [done = std::move(done), works = pasteWorks] { done(works); });
    }

public:
    bool pasteWorks = true;
};

struct Result {
    bool called = false;
    std::optional<Failure> failure;
    TextOutputServiceProtocol::Completion callback()
    {
        return [this](std::optional<Failure> f) {
            called = true;
            failure = std::move(f);
        };
    }
};

class PasteModes : public ::testing::TestWithParam<OutputMode>
{
};

TEST_P(PasteModes, SaveWriteWaitPasteWaitRestoreLog)
{
    test::RecordingLog log;
    RecordingOutput output;
    Result result;
    output.insertText(QStringLiteral(" \n Bonjour  \n"), GetParam(), result.callback());
    // Nothing is pasted before the first wait has elapsed.
    EXPECT_EQ(output.calls, (QStringList{QStringLiteral("save"), QStringLiteral("copy:Bonjour")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.called; }, 5000));
    EXPECT_FALSE(result.failure.has_value());
    EXPECT_EQ(output.calls,
              (QStringList{QStringLiteral("save"), QStringLiteral("copy:Bonjour"),
                           QStringLiteral("paste"), QStringLiteral("restore:avant")}));
    EXPECT_EQ(log.lines(), QStringList{kPasted});
}

INSTANTIATE_TEST_SUITE_P(Output, PasteModes,
                         ::testing::Values(OutputMode::Auto, OutputMode::PasteOnly));

TEST(Output, APasteThatCannotBeSentLeavesTheTextAndFails)
{
    // No key back end, or the desktop refused it: restoring would lose the text.
    test::RecordingLog log;
    RecordingOutput output;
    output.pasteWorks = false;
    Result result;
    output.insertText(QStringLiteral("Bonjour"), OutputMode::Auto, result.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.called; }, 5000));
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->message, TextOutputService::pasteFailure().message);
    EXPECT_EQ(output.calls, (QStringList{QStringLiteral("save"), QStringLiteral("copy:Bonjour"),
                                         QStringLiteral("paste")}));
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral(
                  "Output: ERREUR collage impossible — texte laissé dans le presse-papier")});

    // The next delivery runs normally.
    output.pasteWorks = true;
    Result next;
    output.insertText(QStringLiteral("Suite"), OutputMode::Auto, next.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.called; }, 5000));
    EXPECT_FALSE(next.failure.has_value());
    EXPECT_EQ(output.calls.last(), QStringLiteral("restore:avant"));
}

/// Types nothing: records what it was asked to type and answers `result`.
class TypingKeys : public KeySynthesizer
{
public:
    TypingKeys(QStringList &typed, KeysResult result)
        : m_typed(typed)
        , m_result(result)
    {
    }
    void sendPasteChord(PasteChord, KeysDone done) override
    {
        finishKeysLater(std::move(done), KeysResult::Unavailable);
    }
    void typeText(const QString &text, KeysDone done) override
    {
        m_typed << text;
        finishKeysLater(std::move(done), m_result);
    }

private:
    QStringList &m_typed;
    KeysResult m_result;
};

TEST(Output, TypeModeTypesTheTrimmedTextAndNeverTouchesTheClipboard)
{
    struct Case {
        KeysResult keys;
        bool fails;
        QString line;
    };
    const Case cases[] = {
        {KeysResult::Sent, false, QStringLiteral("Output: Texte tapé (11 caractères)")},
        {KeysResult::Unavailable, true,
         QStringLiteral("Output: ERREUR frappe impossible — aucun clavier utilisable")},
        {KeysResult::Refused, true,
         QStringLiteral("Output: ERREUR frappe impossible — clavier refusé par le bureau")},
    };
    for (const Case &c : cases) {
        test::RecordingLog log;
        QStringList typed;
        RecordingOutput output({1ms, 1ms}, std::make_unique<TypingKeys>(typed, c.keys));
        Result result;
        // Characters, not UTF-16 units, are counted: the emoji is one.
        output.insertText(QString::fromUtf8(" Élève\n€ \U0001F600ok \n"), OutputMode::Type,
                          result.callback());
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.called; }, 5000));
        EXPECT_EQ(typed, QStringList{QString::fromUtf8("Élève\n€ \U0001F600ok")});
        EXPECT_EQ(result.failure.has_value(), c.fails);
        if (c.fails) {
            EXPECT_EQ(result.failure->message, TextOutputService::typingFailure().message);
        }
        EXPECT_TRUE(output.calls.isEmpty()) << output.calls.join(u',').toStdString();
        EXPECT_EQ(log.lines(), QStringList{c.line});
    }
}

TEST(Output, ClipboardModeOnlyWritesAndLogs)
{
    test::RecordingLog log;
    RecordingOutput output;
    Result result;
    output.insertText(QStringLiteral("Bonjour\n"), OutputMode::Clipboard, result.callback());
    EXPECT_FALSE(result.called) << "completion must come from the event loop";
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.called; }, 5000));
    EXPECT_FALSE(result.failure.has_value());
    EXPECT_EQ(output.calls, QStringList{QStringLiteral("copy:Bonjour")});
    EXPECT_EQ(log.lines(), QStringList{kCopied});
}

TEST(Output, BlankTextDoesNothing)
{
    test::RecordingLog log;
    RecordingOutput output;
    for (OutputMode mode : kAllOutputModes) {
        Result result;
        output.insertText(QStringLiteral(" \n\t\n "), mode, result.callback());
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.called; }, 5000));
        EXPECT_FALSE(result.failure.has_value());
    }
    EXPECT_TRUE(output.calls.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(Output, CancelDuringEitherWaitEndsAtOnceWithoutRestoring)
{
    test::RecordingLog log;
    for (const bool afterPaste : {false, true}) {
        // Long waits: only cancel() can end them in time.
        RecordingOutput output(afterPaste ? TextOutputService::Timings{1ms, 60s}
                                          : TextOutputService::Timings{60s, 60s});
        Result result;
        output.insertText(QStringLiteral("Bonjour"), OutputMode::Auto, result.callback());
        if (afterPaste) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return output.calls.contains("paste"); }, 5000));
        }
        output.cancel();
        EXPECT_FALSE(output.isBusy());
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.called; }, 1000));
        ASSERT_TRUE(result.failure.has_value());
        EXPECT_EQ(result.failure->message, TextOutputService::cancellationFailure().message);
        QStringList expected{QStringLiteral("save"), QStringLiteral("copy:Bonjour")};
        if (afterPaste)
            expected << QStringLiteral("paste");
        EXPECT_EQ(output.calls, expected);
    }
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(Output, ADeliveryWaitsForTheOneUnderWay)
{
    RecordingOutput output;
    Result first, second;
    output.insertText(QStringLiteral("un"), OutputMode::Auto, first.callback());
    output.insertText(QStringLiteral("deux"), OutputMode::PasteOnly, second.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.called && second.called; }, 5000));
    // The second save happens after the first restore, so it sees the user's clipboard.
    EXPECT_EQ(output.calls, (QStringList{"save", "copy:un", "paste", "restore:avant", "save",
                                         "copy:deux", "paste", "restore:avant"}));
}

TEST(SavedClipboardRules, LaterBytesWinAndOrderIsKept)
{
    SavedClipboard saved;
    saved.insert(QStringLiteral("A"), "1");
    saved.insert(QStringLiteral("B"), "2");
    saved.insert(QStringLiteral("A"), "3");
    ASSERT_EQ(saved.entries().size(), 2u);
    EXPECT_EQ(saved.entries()[0], std::make_pair(QStringLiteral("A"), QByteArray("3")));
    EXPECT_EQ(saved.entries()[1], std::make_pair(QStringLiteral("B"), QByteArray("2")));
}

TEST(SavedClipboardRules, FormatsToSave)
{
    struct Case {
        QStringList offered;
        QStringList kept;
    };
    const Case cases[] = {
        {{"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS", "text/plain", "text/html"},
         {"text/plain", "text/html"}},
        {{"DELETE", "INSERT_SELECTION", "INSERT_PROPERTY", "text/plain", "text/plain"},
         {"text/plain"}},
        {{"image/bmp", "image/jpeg", "image/png", "image/ppm", "text/uri-list"},
         {"image/png", "text/uri-list"}},
        {{"TARGETS", "image/bmp", "image/jpeg"}, {"image/bmp"}},
        {{}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatsToSave(c.offered), c.kept) << c.offered.join(',').toStdString();
}

/// The real clipboard operations, on the in-process clipboard of the offscreen platform.
class ClipboardOutput : public TextOutputService
{
public:
    ClipboardOutput()
        : TextOutputService(nullptr, {1ms, 1ms})
    {
    }
    using TextOutputService::restoreClipboard;
    using TextOutputService::saveClipboard;

protected:
    void simulatePaste(std::function<void(bool)> done) override { done(true); } // no key here
};

TEST(ClipboardRoundTrip, EveryFormatComesBackAndEmptyLeavesTheText)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    auto *before = new QMimeData;
    before->setData(QStringLiteral("text/plain"), "ancien");
    before->setData(QStringLiteral("text/html"), "<b>ancien</b>");
    before->setData(QStringLiteral("application/x-vesper-test"), QByteArray("\0\1\2", 3));
    clipboard->setMimeData(before);

    ClipboardOutput output;
    Result result;
    output.insertText(QStringLiteral("nouveau"), OutputMode::Auto, result.callback());
    EXPECT_EQ(clipboard->text(), QStringLiteral("nouveau"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.called; }, 5000));
    const QMimeData *after = clipboard->mimeData();
    EXPECT_EQ(after->data(QStringLiteral("text/plain")), QByteArray("ancien"));
    EXPECT_EQ(after->data(QStringLiteral("text/html")), QByteArray("<b>ancien</b>"));
    EXPECT_EQ(after->data(QStringLiteral("application/x-vesper-test")), QByteArray("\0\1\2", 3));

    clipboard->clear();
    Result second;
    output.insertText(QStringLiteral("dicté"), OutputMode::Auto, second.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.called; }, 5000));
    EXPECT_EQ(clipboard->text(), QStringLiteral("dicté"));
}

TEST(PasteKeys, SequenceCarriesOnlyControl)
{
    constexpr unsigned ctrlL = 37, ctrlR = 105, altL = 64, altR = 108, superL = 133, superR = 134,
                       shiftL = 50, v = 55, a = 38;
    const std::vector<unsigned> control{ctrlL, ctrlR};
    const std::set<unsigned> others{altL, altR, superL, superR, shiftL};
    using K = SyntheticKey;
    struct Case {
        const char *name;
        std::set<unsigned> held;
        std::vector<unsigned> controlKeys;
        unsigned pasteKey;
        std::vector<SyntheticKey> expected;
    };
    const Case cases[] = {
        {"nothing held",
         {},
         control,
         v,
         {K{ctrlL, true}, K{v, true}, K{v, false}, K{ctrlL, false}}},
        {"left hotkey held, released and not pressed again",
         {altL, superL},
         control,
         v,
         {K{altL, false}, K{superL, false}, K{ctrlL, true}, K{v, true}, K{v, false},
          K{ctrlL, false}}},
        {"right side and shift held",
         {altR, superR, shiftL, a},
         control,
         v,
         {K{shiftL, false}, K{altR, false}, K{superR, false}, K{ctrlL, true}, K{v, true},
          K{v, false}, K{ctrlL, false}}},
        {"user already holds control", {ctrlR}, control, v, {K{v, true}, K{v, false}}},
        {"no control key in the map", {altL}, {}, v, {}},
        {"no v key", {}, control, 0, {}},
    };
    for (const Case &c : cases) {
        KeyboardSnapshot keyboard{c.held, c.controlKeys, others, c.pasteKey, {shiftL}, 0};
        EXPECT_EQ(pasteEvents(keyboard), c.expected) << c.name;
    }
}

TEST(PasteKeys, TerminalChords)
{
    constexpr unsigned ctrlL = 37, ctrlR = 105, altL = 64, superL = 133, shiftL = 50, shiftR = 62,
                       v = 55, insert = 118;
    using K = SyntheticKey;
    struct Case {
        const char *name;
        PasteChord chord;
        std::set<unsigned> held;
        unsigned insertKey;
        std::vector<SyntheticKey> expected;
    };
    const Case cases[] = {
        {"ctrl+shift+v",
         PasteChord::ControlShiftV,
         {},
         insert,
         {K{ctrlL, true}, K{shiftL, true}, K{v, true}, K{v, false}, K{shiftL, false},
          K{ctrlL, false}}},
        {"ctrl+shift+v, hotkey and a shift held",
         PasteChord::ControlShiftV,
         {altL, superL, shiftR},
         insert,
         {K{shiftR, false}, K{altL, false}, K{superL, false}, K{ctrlL, true}, K{shiftL, true},
          K{v, true}, K{v, false}, K{shiftL, false}, K{ctrlL, false}}},
        {"shift+insert",
         PasteChord::ShiftInsert,
         {},
         insert,
         {K{shiftL, true}, K{insert, true}, K{insert, false}, K{shiftL, false}}},
        {"shift+insert releases a held control",
         PasteChord::ShiftInsert,
         {ctrlR, altL},
         insert,
         {K{altL, false}, K{ctrlR, false}, K{shiftL, true}, K{insert, true}, K{insert, false},
          K{shiftL, false}}},
        {"no insert key", PasteChord::ShiftInsert, {}, 0, {}},
    };
    for (const Case &c : cases) {
        KeyboardSnapshot keyboard{c.held, {ctrlL, ctrlR},   {altL, superL, shiftL, shiftR},
                                  v,      {shiftL, shiftR}, c.insertKey};
        EXPECT_EQ(pasteEvents(keyboard, c.chord), c.expected) << c.name;
    }
}

TEST(Terminals, EachWindowClassGetsItsPaste)
{
    const PasteStyle ctrlV{};
    const PasteStyle ctrlShiftV{PasteChord::ControlShiftV, false};
    const PasteStyle primary{PasteChord::ShiftInsert, true};
    struct Case {
        const char *appClass;
        PasteStyle expected;
    };
    const TerminalList terminals({QStringLiteral("MyTerm"), QStringLiteral(" ")});
    for (const Case &c : {
             Case{"", ctrlV},
             Case{"firefox", ctrlV},
             Case{"text_paste_target", ctrlV},
             Case{"Gnome-terminal", ctrlShiftV},
             Case{"gnome-terminal-server", ctrlShiftV},
             Case{"konsole", ctrlShiftV},
             Case{"Xfce4-terminal", ctrlShiftV},
             Case{"Lxterminal", ctrlShiftV},
             Case{"kitty", ctrlShiftV},
             Case{"Alacritty", ctrlShiftV},
             Case{"org.wezfurlong.wezterm", ctrlShiftV},
             Case{"foot", ctrlShiftV},
             Case{"myterm", ctrlShiftV}, // from the settings file
             Case{"XTerm", primary},
             Case{"URxvt", primary},
             Case{"st-256color", primary},
             Case{"steam", ctrlV},
             Case{"footnotes", ctrlV},
         }) {
        EXPECT_EQ(terminals.styleFor(QString::fromUtf8(c.appClass)), c.expected) << c.appClass;
    }
    EXPECT_EQ(TerminalList().styleFor(QStringLiteral("myterm")), ctrlV);
}

TEST(ContextDetection, NoAccessibilityBusMeansNoElement)
{
    // A session bus that cannot be reached, hence no accessibility bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vesper-test-bus");
    ContextDetectionService service;
    EXPECT_FALSE(service.getActiveElement().has_value());
}

TEST(ContextDetection, SecureOnlyForThePasswordRole)
{
    ContextDetectionService service;
    EXPECT_TRUE(service.isSecureField({QStringLiteral("password text"), {}, false}));
    EXPECT_FALSE(service.isSecureField({}));
    EXPECT_FALSE(
        service.isSecureField({QStringLiteral("text"), QStringLiteral("Mot de passe"), true}));
    EXPECT_FALSE(service.isSecureField({QStringLiteral("Password Text"), {}, false}));
}

} // namespace
} // namespace vesper
