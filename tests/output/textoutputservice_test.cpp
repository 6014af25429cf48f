// Insertion logic without a display: the order of operations, the waits,
// cancellation, queueing, the saved-clipboard rules and the key sequence.
#include "output/textoutputservice.h"
#include "support/recordinglog.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>

namespace vesper {
namespace {

using namespace std::chrono_literals;

// The expected log lines are compared verbatim with what RecordingLog captured, so a change to the
// service's wording must also be made here.
const QString kPasted = QStringLiteral("Output: Texte collé + presse-papier restauré");
const QString kCopied = QStringLiteral("Output: Copié dans le presse-papier (mode clipboard)");
// Expected when a read of the offered text comes before the paste key went out, as with a
// clipboard manager. Such a read is logged but does not count as the target's read.
const QString kEarlyRead =
    QStringLiteral("Output: Lecture du presse-papier avant la touche — pas comptée");
// Builds a not-pasted log line around a reason, so each case gives only its reason. For example,
// notPastedLine("x") gives the fixed prefix, then x, then the fixed suffix.
QString notPastedLine(const char *why)
{
    return QStringLiteral("Output: Pas collé — %1 ; texte laissé dans le presse-papier")
        .arg(QString::fromUtf8(why));
}

/// Records the clipboard operations; the test plays the readers.
class FakeClipboard : public ClipboardAccess
{
public:
    // The Rig points this and FakeKeys::calls at the same list, so clipboard and key calls land in
    // one list, in the order they happened.
    QStringList *calls = nullptr;
    bool primary = false;
    /// A clipboard manager: reads each offered text at once.
    bool managerReadsAtOnce = false;
    // The observer handed over by the last offerText. Calling read() runs it, standing in for an
    // application fetching the clipboard.
    ReadObserver reader;

    // Always returns one plain-text entry. A later restore therefore logs restore:avant, which
    // proves it was this saved state that went back.
    SavedClipboard save() override
    {
        *calls << QStringLiteral("save");
        SavedClipboard saved;
        saved.insert(QStringLiteral("text/plain"), "avant");
        return saved;
    }
    void setText(const QString &text) override { *calls << QStringLiteral("set:") + text; }
    // Logs only the first entry's bytes, so it relies on the one-entry state that save() above
    // returns.
    void restore(const SavedClipboard &saved) override
    {
        *calls << QStringLiteral("restore:") + QString::fromUtf8(saved.entries().at(0).second);
    }
    // Records whether the primary selection was offered too, then keeps the observer. With
    // managerReadsAtOnce the read fires inside the offer, before any key has been sent.
    void offerText(const QString &text, bool primaryToo, ReadObserver onRead) override
    {
        *calls << QStringLiteral("offer:") + text + (primaryToo ? "+primary" : "");
        reader = std::move(onRead);
        if (managerReadsAtOnce)
            read();
    }
    bool hasPrimarySelection() const override { return primary; }
    // Returns an empty state; for the primary selection the tests only check that the calls happen
    // and in what order.
    SavedClipboard savePrimary() override
    {
        *calls << QStringLiteral("savePrimary");
        return {};
    }
    void restorePrimary(const SavedClipboard &) override
    {
        *calls << QStringLiteral("restorePrimary");
    }
    // Does nothing until some text has been offered. The kind defaults to Text, an actual fetch of
    // the data; Query only asks which formats exist.
    void read(ReadKind kind = ReadKind::Text)
    {
        if (reader)
            reader(kind);
    }
};

// Declared ahead because FakeKeys::typeText writes into the focused field, and FakeFocus is
// defined after FakeKeys.
class FakeFocus;

/// Answers the paste keys as told; the target may read when the keys arrive.
class FakeKeys : public KeySynthesizer
{
public:
    QStringList *calls = nullptr;
    /// How the calls of these keys are named ("keys", "x11keys").
    QString name = QStringLiteral("keys");
    // What sendPasteChord reports back. Any value other than Sent also stops the scheduled target
    // read from being armed.
    KeysResult result = KeysResult::Sent;
    /// The target reads this long after the keys (never when unset).
    std::optional<std::chrono::milliseconds> targetReadsAfter;
    /// The target reads before the back end answers (a portal still busy).
    bool readBeforeAnswer = false;
    FakeClipboard *clipboard = nullptr;
    /// The focused field that typed text arrives in, if any.
    FakeFocus *field = nullptr;
    /// What untypeable() answers.
    QString beyondLayout;

    // Logs the chord by its display name, such as keys:Ctrl+V. It may read at once, before the
    // answer, and it schedules the target's read only when the result is Sent.
    void sendPasteChord(PasteChord chord, KeysDone done) override
    {
        *calls << name + QLatin1Char(':') + TerminalList::chordName(chord);
        if (readBeforeAnswer)
            clipboard->read();
        if (targetReadsAfter && result == KeysResult::Sent)
            // Dropped with these keys: a late read never reaches a later case's rig.
            QTimer::singleShot(*targetReadsAfter, this, [c = clipboard] { c->read(); });
        finishKeysLater(std::move(done), result);
    }

    // Kept apart from result, so a test can let the paste succeed while typing fails, or the
    // reverse.
    KeysResult typeResult = KeysResult::Sent;
    void typeText(const QString &text, KeysDone done) override;
    // The default empty answer lets Type mode type. A non-empty answer makes the service paste the
    // whole text instead, as the layout test expects.
    QString untypeable(const QString &) override { return beyondLayout; }
};

/// Tells a target later, from the event loop; the test changes it at will.
class FakeFocus : public FocusedApplicationSource
{
public:
    // Only the application name is preset; window, client and field keep their defaults until a
    // test sets them.
    explicit FakeFocus(QString application = {}) { target.application = std::move(application); }
    FocusedTarget target;
    int asked = 0;
    int answered = 0;
    // Answers one tick later from a timer with no context object, so the service must cope with an
    // answer that comes after ask returns, including one that comes after a cancel. The asked and
    // answered counters let tests check both.
    void ask(Answer answer) override
    {
        ++asked;
        // The target is read only when the timer fires, so a test may change it between ask and
        // answer.
        QTimer::singleShot(1, [this, answer = std::move(answer)] {
            ++answered;
            answer(target);
        });
    }
};

// Logs type: for the session's keys and x11keys:type: for the X keys, so a test can tell which
// back end typed the text.
void FakeKeys::typeText(const QString &text, KeysDone done)
{
    *calls << (name == QLatin1String("keys") ? QStringLiteral("type:")
                                             : name + QStringLiteral(":type:")) +
                  text;
    // A successful type appends the text before the caret and moves the caret by code points, as
    // toUcs4 counts them. For example, an emoji moves it by 1, not by its 2 UTF-16 units.
    if (field && field->target.field && typeResult == KeysResult::Sent) {
        field->target.field->beforeCaret += text;
        field->target.field->caret += text.toUcs4().size();
    }
    finishKeysLater(std::move(done), typeResult);
}

// Works like Done in the X11 test but also records how the text was delivered. delivered stays
// Inserted until a completion sets it.
struct Result {
    bool called = false;
    std::optional<Failure> failure;
    Delivered delivered = Delivered::Inserted;
    TextOutputServiceProtocol::Completion callback()
    {
        return [this](const TextOutputServiceProtocol::Result &r) {
            called = true;
            failure = r.failure;
            delivered = r.delivered;
        };
    }
    bool wait(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return called; }, ms);
    }
};

/// A service over a fake clipboard and fake keys, short waits.
struct Rig {
    // The timings are passed through in order. The defaults are 1 ms, 20 ms, 300 ms and 60 s; the
    // log lines expect 300 ms as the read ceiling, and a fourth value of 0 ms disables the join
    // window. With withKeys false the service gets no key back end at all.
    explicit Rig(bool withKeys = true, TextOutputService::Timings timings = {1ms, 20ms, 300ms, 60s})
    {
        // The fakes are created and wired before ownership moves into the service. The raw
        // pointers kept here stay valid for as long as the service that owns them exists.
        auto clip = std::make_unique<FakeClipboard>();
        clip->calls = &calls;
        clipboard = clip.get();
        std::unique_ptr<FakeKeys> k;
        if (withKeys) {
            k = std::make_unique<FakeKeys>();
            k->calls = &calls;
            k->clipboard = clipboard;
            keys = k.get();
        }
        output = std::make_unique<TextOutputService>(std::move(k), std::move(clip), timings);
    }
    // Members are initialised before the constructor body runs, so &calls is valid when it is
    // handed to the fakes. output is declared last, so it is destroyed first, while calls still
    // exists for any late fake call.
    QStringList calls;
    FakeClipboard *clipboard = nullptr;
    FakeKeys *keys = nullptr;
    std::unique_ptr<TextOutputService> output;
};

// One row per way a paste can end. inserted tells whether the completion must succeed and the old
// clipboard be restored.
struct ConfirmCase {
    const char *name;
    bool withKeys;
    KeysResult keys;
    bool managerReadsAtOnce;
    bool readBeforeAnswer;
    std::optional<std::chrono::milliseconds> targetReadsAfter;
    bool inserted;
    QStringList log;
};

class Confirm : public ::testing::TestWithParam<ConfirmCase>
{
};

TEST_P(Confirm, OnlyTheTargetsReadAfterTheKeyIsAnInsertion)
{
    const ConfirmCase &c = GetParam();
    test::RecordingLog log;
    Rig rig(c.withKeys);
    rig.clipboard->managerReadsAtOnce = c.managerReadsAtOnce;
    if (rig.keys) {
        rig.keys->result = c.keys;
        rig.keys->readBeforeAnswer = c.readBeforeAnswer;
        rig.keys->targetReadsAfter = c.targetReadsAfter;
    }
    Result result;
    // The surrounding spaces and the newline are trimmed before the offer, as the expected
    // offer:Bonjour shows.
    rig.output->insertText(QStringLiteral(" Bonjour \n"), OutputMode::Auto, result.callback());
    ASSERT_TRUE(result.wait());
    QStringList expected{QStringLiteral("save"), QStringLiteral("offer:Bonjour")};
    if (c.withKeys)
        expected << QStringLiteral("keys:Ctrl+V");
    if (c.inserted) {
        EXPECT_FALSE(result.failure.has_value());
        expected << QStringLiteral("restore:avant");
    } else {
        ASSERT_TRUE(result.failure.has_value());
        // The desktop still asking the user is said as such.
        EXPECT_EQ(result.failure->error, c.keys == KeysResult::AwaitingConsent
                                             ? VesperError::AwaitingKeyboardConsent
                                             : VesperError::NotPasted);
    }
    // The old clipboard goes back only after a read; a text not taken stays.
    EXPECT_EQ(rig.calls, expected);
    EXPECT_EQ(log.lines(), c.log);
    // Every outcome, success or failure, leaves the service idle.
    EXPECT_FALSE(rig.output->isBusy());

    // A read of the text left on the clipboard (the user's own Ctrl+V)
    // changes nothing.
    rig.clipboard->read();
    // Lets any late timer or callback run before the calls are compared a second time.
    QTest::qWait(50);
    EXPECT_EQ(rig.calls, expected);
}

// Rows give, in order: name, withKeys, keys result, managerReadsAtOnce, readBeforeAnswer,
// targetReadsAfter, inserted and log. ReadLate reads at 150 ms, inside the 300 ms ceiling, and
// counts; ReadAfterTheCeiling reads at 600 ms and does not. ManagerOnly shows that a read made
// during the offer, before the key, never counts by itself.
INSTANTIATE_TEST_SUITE_P(
    Output, Confirm,
    ::testing::Values(
        ConfirmCase{"ReadAfterTheKey", true, KeysResult::Sent, false, false, 0ms, true, {kPasted}},
        ConfirmCase{"ReadLate", true, KeysResult::Sent, false, false, 150ms, true, {kPasted}},
        ConfirmCase{"ReadBeforeTheBackEndAnswers",
                    true,
                    KeysResult::Sent,
                    false,
                    true,
                    std::nullopt,
                    true,
                    {kPasted}},
        ConfirmCase{"ManagerThenTarget",
                    true,
                    KeysResult::Sent,
                    true,
                    false,
                    0ms,
                    true,
                    {kEarlyRead, kPasted}},
        ConfirmCase{"ManagerOnly",
                    true,
                    KeysResult::Sent,
                    true,
                    false,
                    std::nullopt,
                    false,
                    {kEarlyRead, notPastedLine("aucune lecture du presse-papier par l'application "
                                               "en 300 ms")}},
        ConfirmCase{"NoRead",
                    true,
                    KeysResult::Sent,
                    false,
                    false,
                    std::nullopt,
                    false,
                    {notPastedLine("aucune lecture du presse-papier par l'application en 300 ms")}},
        ConfirmCase{"ReadAfterTheCeiling",
                    true,
                    KeysResult::Sent,
                    false,
                    false,
                    600ms,
                    false,
                    {notPastedLine("aucune lecture du presse-papier par l'application en 300 ms")}},
        ConfirmCase{"KeysRefused",
                    true,
                    KeysResult::Refused,
                    false,
                    false,
                    0ms,
                    false,
                    {notPastedLine("touches refusées par le bureau")}},
        ConfirmCase{"KeysAwaitTheUsersConsent",
                    true,
                    KeysResult::AwaitingConsent,
                    false,
                    false,
                    0ms,
                    false,
                    {notPastedLine("le bureau demande encore à l'utilisateur l'accès au clavier")}},
        ConfirmCase{"KeysUnavailable",
                    true,
                    KeysResult::Unavailable,
                    false,
                    false,
                    0ms,
                    false,
                    {notPastedLine("touches de collage indisponibles")}},
        ConfirmCase{"NoKeyBackEnd",
                    false,
                    KeysResult::Sent,
                    false,
                    false,
                    std::nullopt,
                    false,
                    {notPastedLine("aucun moyen d'envoyer des touches")}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Output, TheOldClipboardWaitsForTheGraceAfterTheRead)
{
    // Here the second timing, the grace after a read, is 200 ms, and the read ceiling is 5 s, so
    // only the grace decides when the restore comes.
    Rig rig(true, {1ms, 200ms, 5s, 60s});
    Result result;
    rig.output->insertText(QStringLiteral("Bonjour"), OutputMode::PasteOnly, result.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.calls.contains("keys:Ctrl+V"); }, 5000));
    QTest::qWait(20);      // the keys' answer
    rig.clipboard->read(); // e.g. the text itself…
    QTest::qWait(50);
    rig.clipboard->read(); // …then its HTML form
    // Checked right after the second read, about 50 ms into a 200 ms grace, so a restore at this
    // point would be too early.
    EXPECT_FALSE(rig.calls.contains("restore:avant")) << "restored within the grace";
    ASSERT_TRUE(result.wait());
    EXPECT_FALSE(result.failure.has_value());
    // The restore is the last call, so nothing touches the clipboard after it.
    EXPECT_EQ(rig.calls.last(), QStringLiteral("restore:avant"));
}

TEST(Output, AskingForTheFormatsIsNoReadButHoldsTheOldClipboardAfterOne)
{
    using Kind = ClipboardAccess::ReadKind;
    {
        // A target that only asks which formats there are took nothing.
        Rig rig;
        Result result;
        rig.output->insertText(QStringLiteral("Bonjour"), OutputMode::PasteOnly, result.callback());
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.calls.contains("keys:Ctrl+V"); }, 5000));
        QTest::qWait(20);
        // Query only asks for the formats. With no Text read, the paste ends as not pasted at the
        // default 300 ms ceiling.
        rig.clipboard->read(Kind::Query);
        ASSERT_TRUE(result.wait());
        ASSERT_TRUE(result.failure.has_value());
        EXPECT_EQ(result.failure->error, VesperError::NotPasted);
    }
    // A browser takes the text, then asks for the formats again before its
    // paste is done: the old clipboard waits a full grace after that.
    Rig rig(true, {1ms, 1s, 5s, 60s});
    Result result;
    rig.output->insertText(QStringLiteral("Bonjour"), OutputMode::PasteOnly, result.callback());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.calls.contains("keys:Ctrl+V"); }, 5000));
    QTest::qWait(20);
    rig.clipboard->read(Kind::Text);
    QTest::qWait(600);
    rig.clipboard->read(Kind::Query);
    QTest::qWait(600); // past the grace of the first read
    EXPECT_FALSE(rig.calls.contains("restore:avant")) << "restored while the target still asked";
    ASSERT_TRUE(result.wait());
    EXPECT_FALSE(result.failure.has_value());
    EXPECT_EQ(rig.calls.last(), QStringLiteral("restore:avant"));
}

TEST(Output, TheXtermFamilyGetsThePrimarySelectionTooAndBothComeBack)
{
    Rig rig;
    // The platform reports a primary selection, and the XTerm class gets the Shift+Insert style
    // with the primary selection, so the primary selection is saved, offered and restored along
    // with the clipboard.
    rig.clipboard->primary = true;
    rig.output->setFocusSource(std::make_unique<FakeFocus>(QStringLiteral("XTerm")));
    rig.keys->targetReadsAfter = 0ms;
    Result result;
    rig.output->insertText(QStringLiteral("ls"), OutputMode::Auto, result.callback());
    ASSERT_TRUE(result.wait());
    EXPECT_FALSE(result.failure.has_value());
    // Both saves come before the offer; the chord is named through chordName; the clipboard is
    // restored before the primary selection.
    EXPECT_EQ(rig.calls, (QStringList{"save", "savePrimary", "offer:ls+primary",
                                      QStringLiteral("keys:") +
                                          TerminalList::chordName(PasteChord::ShiftInsert),
                                      "restore:avant", "restorePrimary"}));
}

// Not pasted: the overlay names the keys that paste the text left on the
// clipboard in the focused application — a terminal pastes with Ctrl+Maj+V,
// an xterm-style one the primary selection with Maj+Inser.
TEST(Output, TheNotPastedHintNamesTheChordOfTheFocusedApplication)
{
    // chord is empty for plain Ctrl+V. shown is the same whether the service builds it or
    // AppState::error builds it from the chord alone.
    const struct {
        const char *application;
        const char *chord; // as the failure carries it; empty: Ctrl+V
        const char *shown;
    } cases[] = {
        {"mousepad", "", "Pas collé — texte dans le presse-papier (Ctrl+V)"},
        {"gnome-terminal-server", "Ctrl+Maj+V",
         "Pas collé — texte dans le presse-papier (Ctrl+Maj+V)"},
        {"foot", "Ctrl+Maj+V", "Pas collé — texte dans le presse-papier (Ctrl+Maj+V)"},
        {"XTerm", "Maj+Inser", "Pas collé — texte dans le presse-papier (Maj+Inser)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.application);
        Rig rig; // no read ever comes
        // primary is on, so XTerm gets the primary-selection paste, and its hint names Maj+Inser.
        rig.clipboard->primary = true;
        rig.output->setFocusSource(std::make_unique<FakeFocus>(QString::fromUtf8(c.application)));
        Result result;
        rig.output->insertText(QStringLiteral("ls -l"), OutputMode::Auto, result.callback());
        ASSERT_TRUE(result.wait());
        ASSERT_TRUE(result.failure.has_value());
        ASSERT_EQ(result.failure->error, VesperError::NotPasted);
        EXPECT_EQ(result.failure->pasteChord, QString::fromUtf8(c.chord));
        EXPECT_EQ(result.failure->message, QString::fromUtf8(c.shown));
        // AppState::error rebuilds the same message from the error and the chord alone, so a
        // caller that keeps only the chord can show the same hint.
        EXPECT_EQ(AppState::error(VesperError::NotPasted, result.failure->pasteChord).description(),
                  QString::fromUtf8(c.shown));
    }
}

TEST(Output, ClipboardModeOnlyWritesAndLogs)
{
    test::RecordingLog log;
    Rig rig;
    Result result;
    rig.output->insertText(QStringLiteral("Bonjour\n"), OutputMode::Clipboard, result.callback());
    EXPECT_FALSE(result.called) << "completion must come from the event loop";
    ASSERT_TRUE(result.wait());
    EXPECT_FALSE(result.failure.has_value());
    // The trailing newline is trimmed and the text is set once: no save, no keys and no restore.
    EXPECT_EQ(rig.calls, QStringList{QStringLiteral("set:Bonjour")});
    EXPECT_EQ(log.lines(), QStringList{kCopied});
}

TEST(Output, BlankTextDoesNothing)
{
    test::RecordingLog log;
    Rig rig;
    // One rig serves every mode in turn, so a blank text must leave it idle for the next one, and
    // each blank text still gets a successful completion.
    for (OutputMode mode : kAllOutputModes) {
        Result result;
        rig.output->insertText(QStringLiteral(" \n\t\n "), mode, result.callback());
        ASSERT_TRUE(result.wait());
        EXPECT_FALSE(result.failure.has_value());
    }
    // Not even a save: blank text never reaches the clipboard.
    EXPECT_TRUE(rig.calls.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(Output, CancelDuringAnyWaitEndsAtOnceWithoutRestoring)
{
    test::RecordingLog log;
    enum Moment { BeforeTheKey, AwaitingTheRead, InTheGrace };
    // The three moments are: before the key goes out, after it while no read has come, and after a
    // read, during the grace.
    for (const Moment moment : {BeforeTheKey, AwaitingTheRead, InTheGrace}) {
        // Long waits: only cancel() can end them in time.
        Rig rig(true, {moment == BeforeTheKey ? 60s : 1ms, 60s, 60s, 60s});
        Result result;
        rig.output->insertText(QStringLiteral("Bonjour"), OutputMode::Auto, result.callback());
        if (moment != BeforeTheKey) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return rig.calls.contains("keys:Ctrl+V"); }, 5000));
            QTest::qWait(20);
        }
        if (moment == InTheGrace)
            rig.clipboard->read();
        rig.output->cancel();
        // isBusy is already false when cancel() returns.
        EXPECT_FALSE(rig.output->isBusy());
        ASSERT_TRUE(result.wait(1000));
        ASSERT_TRUE(result.failure.has_value());
        EXPECT_EQ(result.failure->message, TextOutputService::cancellationFailure().message);
        QStringList expected{QStringLiteral("save"), QStringLiteral("offer:Bonjour")};
        if (moment != BeforeTheKey)
            expected << QStringLiteral("keys:Ctrl+V");
        // Waits 20 ms more to catch any restore or key that should have been stopped by the
        // cancel.
        QTest::qWait(20);
        EXPECT_EQ(rig.calls, expected) << moment;
    }
    // A cancel logs nothing, whatever the moment.
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(Output, ADeliveryWaitsForTheOneUnderWay)
{
    // No join window: the second text comes as it is.
    Rig rig(true, {1ms, 20ms, 300ms, 0ms});
    rig.keys->targetReadsAfter = 0ms;
    Result first, second;
    rig.output->insertText(QStringLiteral("un"), OutputMode::Auto, first.callback());
    rig.output->insertText(QStringLiteral("deux"), OutputMode::PasteOnly, second.callback());
    // Both deliveries are queued at once, and the second cannot start until the first has
    // restored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.called && second.called; }, 5000));
    // The second save happens after the first restore, so it sees the user's clipboard.
    EXPECT_EQ(rig.calls, (QStringList{"save", "offer:un", "keys:Ctrl+V", "restore:avant", "save",
                                      "offer:deux", "keys:Ctrl+V", "restore:avant"}));
}

/// The application ends while a delivery is under way.
struct ExitCase {
    const char *name;
    /// The target reads this long after the keys (never when unset).
    std::optional<std::chrono::milliseconds> targetReadsAfter;
    /// abandonForExit() rather than finishForExit().
    bool abandon;
    QStringList calls;
    bool inserted;
    QStringList log;
};

class Exit : public ::testing::TestWithParam<ExitCase>
{
};

TEST_P(Exit, TheDeliveryUnderWayEndsWithTheOldClipboardBack)
{
    const ExitCase &c = GetParam();
    test::RecordingLog log;
    Rig rig;
    rig.keys->targetReadsAfter = c.targetReadsAfter;
    QStringList order;
    rig.output->insertText(QStringLiteral("Bonjour"), OutputMode::Auto,
                           [&](const TextOutputServiceProtocol::Result &result) {
                               const std::optional<Failure> &failure = result.failure;
                               order << QStringLiteral("done");
                               // Not inserted: the words are the caller's to keep.
                               EXPECT_EQ(failure.has_value(), !c.inserted);
                               if (failure) {
                                   EXPECT_EQ(failure->error, VesperError::NotPasted);
                               }
                           });
    // Asked while the paste waits for its first delay: the paste goes on,
    // unless it is abandoned.
    rig.output->finishForExit([&] { order << QStringLiteral("ended"); });
    if (c.abandon)
        rig.output->abandonForExit();
    // order reaches two entries only once both callbacks have run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 2; }, 5000))
        << order.join(u' ').toStdString();
    EXPECT_EQ(order, (QStringList{"done", "ended"}));
    EXPECT_EQ(rig.calls, c.calls);
    EXPECT_EQ(log.lines(), c.log);
    EXPECT_FALSE(rig.output->isBusy());
}

// Unlike the NoRead case of Confirm, an ending delivery that saw no read still restores the old
// clipboard. AbandonedAtOnce restores before any key has gone out.
INSTANTIATE_TEST_SUITE_P(
    Output, Exit,
    ::testing::Values(
        ExitCase{"TheTargetReads",
                 0ms,
                 false,
                 {"save", "offer:Bonjour", "keys:Ctrl+V", "restore:avant"},
                 true,
                 {kPasted}},
        ExitCase{"NoReadByTheCeiling",
                 std::nullopt,
                 false,
                 {"save", "offer:Bonjour", "keys:Ctrl+V", "restore:avant"},
                 false,
                 {QStringLiteral("Output: Pas collé — aucune lecture du presse-papier par "
                                 "l'application en 300 ms ; presse-papier d'avant remis, Vesper "
                                 "se ferme")}},
        ExitCase{"AbandonedAtOnce",
                 0ms,
                 true,
                 {"save", "offer:Bonjour", "restore:avant"},
                 false,
                 {QStringLiteral("Output: Insertion abandonnée — presse-papier d'avant remis, "
                                 "Vesper se ferme")}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Output, AtTheEndNothingNewStartsAndIdleEndsAtOnce)
{
    Rig rig;
    rig.keys->targetReadsAfter = 0ms;
    // Idle: ended from the event loop.
    bool ended = false;
    rig.output->finishForExit([&] { ended = true; });
    EXPECT_FALSE(ended) << "ended must come from the event loop";
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));
    // A delivery asked for afterwards never touches the clipboard.
    Result late;
    // After finishForExit, a new delivery is refused with NotPasted.
    rig.output->insertText(QStringLiteral("trop tard"), OutputMode::Auto, late.callback());
    ASSERT_TRUE(late.wait());
    ASSERT_TRUE(late.failure.has_value());
    EXPECT_EQ(late.failure->error, VesperError::NotPasted);
    EXPECT_TRUE(rig.calls.isEmpty()) << rig.calls.join(u' ').toStdString();

    // One under way finishes; the one waiting behind it is dropped unseen.
    Rig busy;
    busy.keys->targetReadsAfter = 0ms;
    Result first, second;
    busy.output->insertText(QStringLiteral("un"), OutputMode::Auto, first.callback());
    busy.output->insertText(QStringLiteral("deux"), OutputMode::Auto, second.callback());
    bool busyEnded = false;
    // Both deliveries are queued before finishForExit. The first runs up to its restore; the
    // second fails without a single call.
    busy.output->finishForExit([&] { busyEnded = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return busyEnded; }, 5000));
    EXPECT_TRUE(first.called && second.called);
    EXPECT_FALSE(first.failure.has_value());
    ASSERT_TRUE(second.failure.has_value());
    EXPECT_EQ(second.failure->error, VesperError::NotPasted);
    EXPECT_EQ(busy.calls, (QStringList{"save", "offer:un", "keys:Ctrl+V", "restore:avant"}));
}

// firstPasted chooses whether the first delivery succeeds. joinWindow is the fourth timing. space
// says whether the second text must start with a space.
struct JoinCase {
    const char *name;
    const char *firstText;
    const char *secondWindow;
    bool firstPasted;
    std::chrono::milliseconds joinWindow;
    /// The field's text before the caret at the second dictation, as the
    /// focus source reads it: unset = it cannot.
    std::optional<const char *> beforeCaret;
    bool space;
};

class Join : public ::testing::TestWithParam<JoinCase>
{
};

TEST_P(Join, ASecondDictationIntoTheSameWindowStartsWithASpace)
{
    const JoinCase &c = GetParam();
    // Both the paste path and the type path must apply the same rule.
    for (const OutputMode mode : {OutputMode::Auto, OutputMode::Type}) {
        SCOPED_TRACE(rawValue(mode).toStdString());
        Rig rig(true, {1ms, 1ms, 200ms, c.joinWindow});
        auto source = std::make_unique<FakeFocus>();
        FakeFocus *focus = source.get();
        rig.output->setFocusSource(std::move(source));
        rig.keys->field = focus;
        // Windows are compared by this string; a different one, such as x11:0x400002, breaks the
        // join.
        focus->target.window = QStringLiteral("x11:0x400001");
        rig.keys->targetReadsAfter = c.firstPasted ? std::optional(0ms) : std::nullopt;
        // A failed first delivery arms neither a read nor a successful type, so it fails in both
        // modes.
        rig.keys->typeResult = c.firstPasted ? KeysResult::Sent : KeysResult::Unavailable;
        Result first;
        rig.output->insertText(QString::fromUtf8(c.firstText), mode, first.callback());
        ASSERT_TRUE(first.wait());
        ASSERT_EQ(first.failure.has_value(), !c.firstPasted);

        focus->target.window = QString::fromUtf8(c.secondWindow);
        // A field is set only when the case gives one, with the caret at the end of its text.
        if (c.beforeCaret)
            focus->target.field = FocusedTarget::Field{QString::fromUtf8(*c.beforeCaret).size(),
                                                       QString::fromUtf8(*c.beforeCaret)};
        rig.keys->targetReadsAfter = 0ms;
        rig.keys->typeResult = KeysResult::Sent;
        QTest::qWait(5); // beyond a zero join window
        // Only the second delivery's calls are kept, so the index below finds its text.
        rig.calls.clear();
        Result second;
        rig.output->insertText(QStringLiteral("Suite."), mode, second.callback());
        ASSERT_TRUE(second.wait());
        // In Type mode the text is the first call; in Auto it follows save and appears as offer:.
        const QString sent = mode == OutputMode::Type ? rig.calls.at(0) : rig.calls.at(1);
        const QString verb =
            mode == OutputMode::Type ? QStringLiteral("type:") : QStringLiteral("offer:");
        EXPECT_EQ(sent, verb + (c.space ? QStringLiteral(" Suite.") : QStringLiteral("Suite.")));
    }
}

// SameWindow and CaretUnknown get a space from the previous dictation. CaretAfterALetter gets one
// even in another window, because the field's text wins. CaretAfterASpace and CaretAtTheStart get
// none, even in the same window.
INSTANTIATE_TEST_SUITE_P(
    Output, Join,
    ::testing::Values(
        JoinCase{"SameWindow", "Bonjour.", "x11:0x400001", true, 60s, std::nullopt, true},
        JoinCase{"AfterANewline", "Bonjour.\n", "x11:0x400001", true, 60s, std::nullopt, false},
        JoinCase{"AnotherWindow", "Bonjour.", "x11:0x400002", true, 60s, std::nullopt, false},
        // No window named (no window manager's choice): it may be another one.
        JoinCase{"UnknownWindow", "Bonjour.", "", true, 60s, std::nullopt, false},
        JoinCase{"TooLongAgo", "Bonjour.", "x11:0x400001", true, 0ms, std::nullopt, false},
        JoinCase{"PreviousNotPasted", "Bonjour.", "x11:0x400001", false, 60s, std::nullopt, false},
        JoinCase{"CaretAfterALetter", "Bonjour.", "x11:0x400002", true, 60s, "Oui, a", true},
        JoinCase{"CaretAfterASpace", "Bonjour.", "x11:0x400001", true, 60s, "Bonjour. ", false},
        JoinCase{"CaretAfterANewline", "Bonjour.", "x11:0x400001", true, 60s, "Bonjour.\n", false},
        JoinCase{"CaretAfterABracket", "Bonjour.", "x11:0x400001", true, 60s, "(", false},
        JoinCase{"CaretAtTheStart", "Bonjour.", "x11:0x400001", true, 60s, "", false},
        JoinCase{"CaretUnknown", "Bonjour.", "x11:0x400001", true, 60s, std::nullopt, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LeadingSpace, TheFieldsTextDecidesElseThePreviousDictation)
{
    using namespace std::chrono;
    const steady_clock::time_point now = steady_clock::now();
    const auto field = [](const char *before) {
        const QString text = QString::fromUtf8(before);
        // The caret is placed at the end of the given text.
        return std::optional(FocusedTarget::Field{text.size(), text});
    };
    // A previous delivery to window that ended ago before now; newline tells whether it ended a
    // line.
    const auto previous = [&](const char *window, milliseconds ago, bool newline = false) {
        return std::optional(PreviousDelivery{QString::fromUtf8(window), now - ago, newline});
    };
    struct Case {
        const char *name;
        const char *window;
        std::optional<FocusedTarget::Field> field;
        std::optional<PreviousDelivery> previous;
        bool space;
    };
    // The join window below is 60 s, so a delivery 61 s ago is too long ago, while 1 s ago is
    // within it.
    const Case cases[] = {
        // The field, where it can be read, whatever came before.
        {"an empty field", "w1", field(""), previous("w1", 1s), false},
        {"after a letter", "w1", field("Bonjour à tous."), std::nullopt, true},
        {"after a letter in another window", "w2", field("fin"), previous("w1", 1s), true},
        {"after a space", "w1", field("Bonjour. "), previous("w1", 1s), false},
        {"after a no-break space", "w1", field("«\u00a0"), previous("w1", 1s), false},
        {"after a narrow no-break space", "w1", field("Ça\u202f"), previous("w1", 1s), false},
        {"after a tab", "w1", field("a\t"), previous("w1", 1s), false},
        {"after a newline", "w1", field("Ligne.\n"), previous("w1", 1s), false},
        {"after a paragraph separator", "w1", field("a\u2029"), previous("w1", 1s), false},
        {"after an opening bracket", "w1", field("("), std::nullopt, false},
        {"after an opening quote", "w1", field("«"), std::nullopt, false},
        {"after a closing quote", "w1", field("»"), std::nullopt, true},
        // Without the field: the previous dictation.
        {"nothing before", "w1", std::nullopt, std::nullopt, false},
        {"the same window", "w1", std::nullopt, previous("w1", 1s), true},
        {"another window", "w2", std::nullopt, previous("w1", 1s), false},
        {"the same window too long ago", "w1", std::nullopt, previous("w1", 61s), false},
        {"the previous ended a line", "w1", std::nullopt, previous("w1", 1s, true), false},
        {"no window named now", "", std::nullopt, previous("w1", 1s), false},
        {"no window named then", "w1", std::nullopt, previous("", 1s), false},
        {"no window named either time", "", std::nullopt, previous("", 1s), false},
    };
    for (const Case &c : cases) {
        FocusedTarget target;
        target.window = QString::fromUtf8(c.window);
        target.field = c.field;
        // A pure function of the target, the previous delivery, the current time and the join
        // window; no service is built.
        EXPECT_EQ(needsLeadingSpace(target, c.previous, now, 60s), c.space) << c.name;
    }
}

// A format inserted again replaces its bytes in place: A keeps its first position but takes the
// later value 3.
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
    // Selection protocol targets and actions are dropped, and a duplicate is kept once. Among
    // images, PNG is kept when offered; otherwise only bmp, the first image listed, is kept.
    // text/uri-list stays.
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

TEST(ClipboardRoundTrip, EveryFormatComesBackAndEmptyLeavesTheText)
{
    // The toolkit's clipboard of the offscreen platform, in this process.
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The explicit length keeps the zero byte, which the C-string constructor of QByteArray would
    // stop at, so the bytes must come back exactly.
    auto *before = new QMimeData;
    before->setData(QStringLiteral("text/plain"), "ancien");
    before->setData(QStringLiteral("text/html"), "<b>ancien</b>");
    before->setData(QStringLiteral("application/x-vesper-test"), QByteArray("\0\1\2", 3));
    clipboard->setMimeData(before);

    const auto access = makeQtClipboardAccess();
    const SavedClipboard saved = access->save();
    // A null observer: a plain offer with no read tracking.
    access->offerText(QStringLiteral("nouveau"), false, nullptr);
    EXPECT_EQ(clipboard->text(), QStringLiteral("nouveau"));
    access->restore(saved);
    const QMimeData *after = clipboard->mimeData();
    EXPECT_EQ(after->data(QStringLiteral("text/plain")), QByteArray("ancien"));
    EXPECT_EQ(after->data(QStringLiteral("text/html")), QByteArray("<b>ancien</b>"));
    EXPECT_EQ(after->data(QStringLiteral("application/x-vesper-test")), QByteArray("\0\1\2", 3));

    clipboard->clear();
    // Saving an empty clipboard gives an empty state, and restoring that state leaves the offered
    // text in place instead of clearing it.
    const SavedClipboard empty = access->save();
    EXPECT_TRUE(empty.isEmpty());
    access->offerText(QStringLiteral("dicté"), false, nullptr);
    access->restore(empty);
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
    // Held modifiers other than Control are released in ascending keycode order and never pressed
    // again. A held non-modifier, such as a, is left alone. The left Control is pressed unless a
    // Control is already down. An empty Control list or a 0 paste key gives no events at all.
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
        // The other modifiers and a single shift key are the same for every case; only the held
        // keys, the Control keys and the paste key vary.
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
    // Ctrl+Shift+V releases a held right Shift and presses the left one itself. Shift+Insert
    // releases a held Control, since Control is not part of that chord. A 0 insert key gives no
    // events.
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
    // The extra list adds MyTerm, which then matches myterm, so matching ignores case. The empty
    // class still gets Ctrl+V.
    const TerminalList terminals({QStringLiteral("MyTerm"), QStringLiteral(" ")});
    // footnotes gets Ctrl+V although it begins with foot, while st-256color gets the primary
    // paste, so a shared beginning alone does not decide.
    for (const Case &c : {
             Case{"", ctrlV},
             Case{"firefox", ctrlV},
             Case{"output_paste_target", ctrlV},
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
    // A default list does not know myterm, so the extra entries are its only source.
    EXPECT_EQ(TerminalList().styleFor(QStringLiteral("myterm")), ctrlV);
}

} // namespace
} // namespace vesper

namespace vesper {
namespace {

TEST(Typing, TypeModeTypesTheTrimmedTextAndNeverTouchesTheClipboard)
{
    struct Case {
        KeysResult keys;
        bool fails;
        QString line;
    };
    // The count of 11 is taken over the trimmed text: 5 letters, the newline, €, the space, the
    // emoji, o and k.
    const Case cases[] = {
        {KeysResult::Sent, false, QStringLiteral("Output: Texte tapé (11 caractères)")},
        {KeysResult::Unavailable, true,
         QStringLiteral("Output: ERREUR frappe impossible — aucun clavier utilisable")},
        {KeysResult::Refused, true,
         QStringLiteral("Output: ERREUR frappe impossible — clavier refusé par le bureau")},
    };
    for (const Case &c : cases) {
        test::RecordingLog log;
        Rig rig;
        rig.keys->typeResult = c.keys;
        Result result;
        // Characters, not UTF-16 units, are counted: the emoji is one.
        rig.output->insertText(QString::fromUtf8(" Élève\n€ \U0001F600ok \n"), OutputMode::Type,
                               result.callback());
        ASSERT_TRUE(result.wait());
        // The type call gets the text with only its outer whitespace trimmed; the inner newline
        // and space stay. It is made even when typing then fails.
        EXPECT_EQ(rig.calls, QStringList{QString::fromUtf8("type:Élève\n€ \U0001F600ok")});
        EXPECT_EQ(result.failure.has_value(), c.fails);
        if (c.fails) {
            EXPECT_EQ(result.failure->error, VesperError::NotTyped);
        }
        EXPECT_EQ(log.lines(), QStringList{c.line});
    }
    // Without any key back end nothing is typed either.
    Rig none(false);
    Result result;
    none.output->insertText(QStringLiteral("Bonjour"), OutputMode::Type, result.callback());
    ASSERT_TRUE(result.wait());
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->error, VesperError::NotTyped);
    EXPECT_TRUE(none.calls.isEmpty());
}

TEST(FocusSource, TheApplicationItNamesChoosesTheChordBeforeTheClipboardIsTouched)
{
    test::RecordingLog log;
    Rig rig;
    rig.keys->targetReadsAfter = 1ms;
    auto focus = std::make_unique<FakeFocus>(QStringLiteral("foot"));
    FakeFocus *source = focus.get();
    rig.output->setFocusSource(std::move(focus));
    Result result;
    rig.output->insertText(QStringLiteral("ls"), OutputMode::Auto, result.callback());
    EXPECT_TRUE(rig.calls.isEmpty()) << "nothing before the source answers";
    ASSERT_TRUE(result.wait());
    EXPECT_FALSE(result.failure.has_value());
    // The focus source is asked once, and its answer chooses the chord for the whole delivery.
    EXPECT_EQ(source->asked, 1);
    EXPECT_EQ(rig.calls,
              (QStringList{QStringLiteral("save"), QStringLiteral("offer:ls"),
                           QStringLiteral("keys:Ctrl+Maj+V"), QStringLiteral("restore:avant")}));
    EXPECT_TRUE(
        log.contains(QStringLiteral("Output: Terminal au premier plan (foot) → Ctrl+Maj+V")));

    // Cancelled while the source has not answered: nothing happens afterwards.
    Result cancelled;
    rig.calls.clear();
    rig.output->insertText(QStringLiteral("pwd"), OutputMode::Auto, cancelled.callback());
    // Cancelled before the focus source answers. The answer still arrives later, with answered
    // reaching 2, and must start nothing.
    rig.output->cancel();
    ASSERT_TRUE(cancelled.wait());
    ASSERT_TRUE(cancelled.failure.has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return source->answered == 2; }, 5000));
    EXPECT_TRUE(rig.calls.isEmpty()) << rig.calls.join(u',').toStdString();
}

TEST(Typing, AnXClientOfAWaylandDesktopIsTypedToThroughItsOwnKeys)
{
    using Client = FocusedTarget::Client;
    struct Case {
        const char *name;
        Client client;
        QStringList calls;
    };
    const Case cases[] = {
        {"a Wayland window: the virtual keyboard", Client::Wayland, {"type:Bonjour"}},
        {"an XWayland window: XTest on XWayland", Client::X11, {"x11keys:type:Bonjour"}},
        // Either keyboard might send keys that type something else there.
        {"a window of unknown kind: the clipboard",
         Client::Unknown,
         {"save", "offer:Bonjour", "keys:Ctrl+V", "restore:avant"}},
    };
    for (const Case &c : cases) {
        test::RecordingLog log;
        Rig rig;
        rig.keys->targetReadsAfter = 0ms;
        auto x11 = std::make_unique<FakeKeys>();
        x11->calls = &rig.calls;
        x11->name = QStringLiteral("x11keys");
        // A second key back end, named x11keys in the calls, is set for X clients.
        rig.output->setX11Keys(std::move(x11));
        auto focus = std::make_unique<FakeFocus>(QStringLiteral("zenity"));
        focus->target.client = c.client;
        rig.output->setFocusSource(std::move(focus));
        Result result;
        rig.output->insertText(QStringLiteral("Bonjour"), OutputMode::Type, result.callback());
        ASSERT_TRUE(result.wait());
        EXPECT_FALSE(result.failure.has_value()) << c.name;
        EXPECT_EQ(rig.calls, c.calls) << c.name;
        // Typed when keys typed the text; Inserted when the clipboard paste was read.
        EXPECT_EQ(result.delivered,
                  c.client == Client::Unknown ? Delivered::Inserted : Delivered::Typed)
            << c.name;
    }
    // Without keys of its own for X clients, the session's keys type everywhere.
    Rig rig;
    auto focus = std::make_unique<FakeFocus>();
    focus->target.client = Client::Unknown;
    rig.output->setFocusSource(std::move(focus));
    Result result;
    rig.output->insertText(QStringLiteral("Bonjour"), OutputMode::Type, result.callback());
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(rig.calls, QStringList{QStringLiteral("type:Bonjour")});
}

TEST(Typing, ATextBeyondTheLayoutIsPastedWholeAndSaysWhy)
{
    struct Case {
        const char *name;
        bool read;
    };
    for (const Case &c : {Case{"read by the target", true}, Case{"never read", false}}) {
        test::RecordingLog log;
        Rig rig;
        // The fake layout cannot type É, «, the narrow no-break space or ». The log lists them,
        // writing the narrow no-break space as U+202F.
        rig.keys->beyondLayout = QStringLiteral("É«\u202f»");
        rig.keys->targetReadsAfter = c.read ? std::optional(0ms) : std::nullopt;
        Result result;
        rig.output->insertText(QStringLiteral("Élève « Ça »"), OutputMode::Type, result.callback());
        ASSERT_TRUE(result.wait());
        // Not one key of the text went out: it was pasted, as a paste is.
        QStringList expected{"save", "offer:Élève « Ça »", "keys:Ctrl+V"};
        if (c.read) {
            expected << "restore:avant";
            EXPECT_FALSE(result.failure.has_value()) << c.name;
            EXPECT_EQ(result.delivered, Delivered::PastedOffLayout) << c.name;
            EXPECT_EQ(log.lines(),
                      (QStringList{QStringLiteral("Output: Caractères hors disposition (É « "
                                                  "U+202F ») : texte collé"),
                                   kPasted}));
        } else {
            ASSERT_TRUE(result.failure.has_value()) << c.name;
            EXPECT_EQ(result.failure->error, VesperError::NotPasted) << c.name;
        }
        EXPECT_EQ(rig.calls, expected) << c.name;
    }
}

TEST(Typing, TextReadBackFromTheFieldIsInsertedElseOnlyTyped)
{
    struct Case {
        const char *name;
        bool fieldReadable;
        bool textArrives;
        KeysResult keys;
        std::optional<Delivered> delivered;
        QString line;
    };
    // 18 is the character count of the text, with its three spaces and the final question mark.
    const Case cases[] = {
        {"the field shows the text", true, true, KeysResult::Sent, Delivered::Inserted,
         QStringLiteral("Output: Texte tapé et lu dans le champ (18 caractères)")},
        {"the field never shows it", true, false, KeysResult::Sent, Delivered::Typed,
         QStringLiteral("Output: Texte tapé (18 caractères)")},
        {"no field to read", false, false, KeysResult::Sent, Delivered::Typed,
         QStringLiteral("Output: Texte tapé (18 caractères)")},
        {"no key sent", true, false, KeysResult::Unavailable, std::nullopt,
         QStringLiteral("Output: ERREUR frappe impossible — aucun clavier utilisable")},
    };
    for (const Case &c : cases) {
        test::RecordingLog log;
        Rig rig(true, {1ms, 1ms, 200ms, 60s, 300ms});
        auto source = std::make_unique<FakeFocus>();
        FakeFocus *focus = source.get();
        if (c.fieldReadable)
            focus->target.field = FocusedTarget::Field{0, QString()};
        rig.output->setFocusSource(std::move(source));
        rig.keys->typeResult = c.keys;
        if (c.textArrives)
            rig.keys->field = focus;
        Result result;
        rig.output->insertText(QStringLiteral("Élève, où est-il ?"), OutputMode::Type,
                               result.callback());
        ASSERT_TRUE(result.wait());
        if (c.delivered) {
            EXPECT_FALSE(result.failure.has_value()) << c.name;
            EXPECT_EQ(result.delivered, *c.delivered) << c.name;
        } else {
            ASSERT_TRUE(result.failure.has_value()) << c.name;
            EXPECT_EQ(result.failure->error, VesperError::NotTyped) << c.name;
        }
        EXPECT_EQ(log.lines(), QStringList{c.line}) << c.name;
        // The field is read again after the keys, where it could be before.
        if (c.fieldReadable && c.keys == KeysResult::Sent) {
            EXPECT_GE(focus->asked, 2) << c.name;
        }
    }
}

} // namespace
} // namespace vesper
