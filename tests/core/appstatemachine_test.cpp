/*
 * Drives AppStateMachine through whole dictation sessions using fake capture, transcription,
 * output and cleanup services; the fixture hands ownership of them to the machine but keeps raw
 * pointers to steer them. Each test moves the machine with startSession, endSession,
 * toggleSession, forceCancel or pasteAgain, feeds results through the fake transcription, then
 * turns the Qt event loop to let timed steps happen, such as the processing time-out and the
 * success and error holds. The assertions cover the published states, the exact log lines, the
 * calls to the history recorder and the settings snapshot a session takes when it starts.
 */
#include "core/appstatemachine.h"

#include "support/fakeservices.h"
#include "support/recordinglog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace vesper;
using namespace vesper::test;
using namespace std::chrono_literals;

namespace {

// Turns the event loop in 5 ms slices, because the machine's timers only fire there, and returns
// false after timeoutMs so that a stuck state fails its assertion instead of hanging the test.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 3000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the event loop for a fixed time so that timers which ought to stay quiet get their chance
// to fire; the tests use it to show that nothing changes.
void pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One call caught by the history recorder: the raw transcript, the processed text, the session
// language and the duration.
struct HistoryCall {
    QString original, processed, language;
    double duration;
};

class StateMachineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The pointers are taken before the unique_ptrs move into the machine, so the fixture can
        // steer fakes the machine owns; they stay valid until machine.reset() in TearDown.
        auto audio = std::make_unique<FakeAudioCapture>();
        auto transcription = std::make_unique<FakeTranscription>();
        auto output = std::make_unique<FakeOutput>();
        auto ai = std::make_unique<FakeCleanup>();
        this->audio = audio.get();
        this->transcription = transcription.get();
        this->output = output.get();
        this->ai = ai.get();
        machine = std::make_unique<AppStateMachine>(std::move(audio), std::move(transcription),
                                                    std::move(output), std::move(ai), timings);
        // Both callbacks capture this; history is declared after machine and so would be destroyed
        // first, which is why TearDown resets the machine explicitly.
        machine->setHistoryRecorder(
            [this](const QString &o, const QString &p, const QString &l, double d) {
                history.push_back({o, p, l, d});
            });
        // Returns a copy of whatever settings holds when it is called, which lets a test change it
        // in the middle of a session.
        machine->setSettingsProvider([this] { return settings; });
    }

    void TearDown() override
    {
        // The cleanup fake's hold is turned off before the machine is destroyed, while the fixture
        // members its callbacks use still exist.
        ai->setHold(false);
        machine.reset();
    }

    AppState state() const { return machine->state(); }

    /// Lines logged since the last call, in order.
    QStringList takeLines()
    {
        QStringList lines = log.lines();
        log.clear();
        return lines;
    }

    void startAndEnd()
    {
        machine->startSession();
        // ASSERT inside a void helper returns only from the helper; the calling test keeps running
        // after a fatal failure here.
        ASSERT_TRUE(state().isListening());
        machine->endSession();
        ASSERT_TRUE(state().isProcessing());
    }

    // Short durations keep the time-out and both display holds well inside waitUntil's 3000 ms
    // limit.
    StateMachineTimings timings{200ms, 150ms, 100ms};
    /// What the settings say now; a session reads them when it starts.
    SessionSettings settings;
    RecordingLog log;
    // Non-owning: the machine owns these fakes.
    FakeAudioCapture *audio = nullptr;
    FakeTranscription *transcription = nullptr;
    FakeOutput *output = nullptr;
    FakeCleanup *ai = nullptr;
    std::unique_ptr<AppStateMachine> machine;
    std::vector<HistoryCall> history;
};

} // namespace

TEST_F(StateMachineTest, OneDictationFromStartToIdle)
{
    // Clipboard mode, so the expected success state names that mode.
    settings.outputMode = OutputMode::Clipboard;
    std::vector<AppState> seen;
    auto sub = machine->statePublisher().subscribe([&](const AppState &s) { seen.push_back(s); });
    // Drops the lines logged during setup, so the expected list begins with the session.
    takeLines();

    machine->startSession();
    // The language is left at its default, and the transcription is started with fr-FR.
    EXPECT_EQ(transcription->lastLanguage, QStringLiteral("fr-FR"));
    EXPECT_TRUE(audio->running);
    audio->amplitude.set(0.3f);
    // The capture's level reaches the listening state at once, with no turn of the event loop.
    EXPECT_EQ(state(), AppState::listening(0.3f));
    audio->onBufferCaptured(AudioBlock{});
    // Each captured buffer is forwarded to the transcription.
    EXPECT_EQ(transcription->buffers, 1);

    machine->endSession();
    EXPECT_FALSE(audio->running);
    EXPECT_EQ(transcription->stopCount, 1);
    // After endSession the state stays processing whatever the level does, so the link from
    // amplitude to state ends with listening.
    audio->amplitude.set(0.9f); // levels during processing change nothing
    EXPECT_EQ(state(), AppState::processing());

    // The partial result leaves no line in the log and no state; only the final one is handled.
    transcription->publishPartial(QStringLiteral("bon"));
    transcription->publishFinal(QStringLiteral("bonjour "));
    ASSERT_TRUE(waitUntil([&] { return state().isSuccess(); }));
    // The fake cleanup wraps its input in brackets, so "[bonjour ]" shows that the cleanup ran on
    // the untrimmed French text.
    EXPECT_EQ(state(), AppState::success(QStringLiteral("[bonjour ]"), OutputMode::Clipboard));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].original, QStringLiteral("bonjour "));
    EXPECT_EQ(history[0].processed, QStringLiteral("[bonjour ]"));
    EXPECT_EQ(history[0].language, QStringLiteral("fr-FR"));
    // Only a lower bound, since the duration depends on the wall clock.
    EXPECT_GE(history[0].duration, 0.0);
    // After the success hold the machine falls back to idle on its own.
    ASSERT_TRUE(waitUntil([&] { return state().isIdle(); }));

    const QStringList expected{
        QStringLiteral("Action: Démarrage Session"),
        QStringLiteral("Audio: Tentative startCapture..."),
        QStringLiteral("Speech: Tentative startTranscription (lang: fr-FR)..."),
        QStringLiteral("Etat: Listening OK"),
        QStringLiteral("Action: Fin Session"),
        QStringLiteral("Etat: Processing IA..."),
        QStringLiteral("Transcription finale: bonjour "),
        QStringLiteral("Timeout: annulé (résultat reçu)"),
        QStringLiteral("IA: Début traitement..."),
        QStringLiteral("IA: Résultat formaté: \"[bonjour ]\""),
        QStringLiteral("IA: Texte inséré avec succès ✓"),
    };
    // The exact list fixes both the wording and the order; the time-out is cancelled before the
    // cleanup starts.
    EXPECT_EQ(takeLines(), expected);

    const std::vector<AppState> states{
        AppState::idle(),
        AppState::listening(0.0f),
        AppState::listening(0.3f),
        AppState::processing(),
        AppState::success(QStringLiteral("[bonjour ]"), OutputMode::Clipboard),
        AppState::idle()};
    // Subscribing first delivers the current idle state, then listening at 0.0 on start and again
    // at 0.3 when the level changes.
    EXPECT_EQ(seen, states);
}

// What the capture says at its start (the chosen microphone absent) shows
// while listening, whatever the level; the next session without it is clean.
TEST_F(StateMachineTest, TheMicrophoneNoticeShowsWhileListening)
{
    const QString notice = QStringLiteral("Micro choisi « usb » absent : micro par défaut utilisé");
    audio->notice = notice;
    machine->startSession();
    // The capture's notice becomes part of the listening state and survives the amplitude updates.
    EXPECT_EQ(state(), AppState::listening(0.0f, notice));
    audio->amplitude.set(0.5f);
    EXPECT_EQ(state(), AppState::listening(0.5f, notice));
    EXPECT_EQ(state().notice(), notice);
    // The cancel from listening lets the next startSession be accepted.
    machine->forceCancel();

    audio->notice.clear();
    machine->startSession();
    EXPECT_EQ(state(), AppState::listening(0.0f));
    // The notice takes part in equality.
    EXPECT_NE(AppState::listening(0.0f), AppState::listening(0.0f, notice));
}

TEST_F(StateMachineTest, CommandsOutOfTurnAreRefusedAndLogged)
{
    machine->endSession();
    // An end with no session under way is refused, and the refusal line quotes the current state's
    // debug form.
    EXPECT_EQ(takeLines().last(), QStringLiteral("endSession ignoré — state: idle"));

    machine->startSession();
    takeLines();
    machine->startSession();
    // A second start while listening is refused without starting the capture again, as startCount
    // shows.
    EXPECT_EQ(takeLines().last(), QStringLiteral("Erreur: State déjà listening(amplitude: 0.0)"));
    EXPECT_EQ(audio->startCount, 1);

    machine->endSession();
    // The toggle during processing logs nothing, so the last four lines come only from the start
    // and end that follow.
    machine->toggleSession(); // nothing during processing, not even a line
    machine->startSession();
    machine->endSession();
    QStringList lines = takeLines();
    // Each command logs its action line first, then its refusal; both are refused during
    // processing.
    EXPECT_EQ(lines.mid(lines.size() - 4),
              (QStringList{QStringLiteral("Action: Démarrage Session"),
                           QStringLiteral("Erreur: State déjà processing"),
                           QStringLiteral("Action: Fin Session"),
                           QStringLiteral("endSession ignoré — state: processing")}));
    EXPECT_TRUE(state().isProcessing());
}

TEST_F(StateMachineTest, ToggleStartsAndEnds)
{
    // The toggle starts a session from idle and ends it from listening.
    machine->toggleSession();
    EXPECT_TRUE(state().isListening());
    machine->toggleSession();
    EXPECT_TRUE(state().isProcessing());
}

TEST_F(StateMachineTest, FinalResultWhileIdleIsLoggedAndIgnored)
{
    // A result with no session under way: the final text is still logged, then its handling is
    // refused and the cleanup never runs.
    transcription->publishPartial(QStringLiteral("rien"));
    transcription->publishFinal(QStringLiteral("tardif"));
    // Gives any queued handling time to run before the lines are read.
    pump(30);
    const QStringList lines = takeLines();
    EXPECT_EQ(lines.mid(lines.size() - 2),
              (QStringList{QStringLiteral("Transcription finale: tardif"),
                           QStringLiteral("IA: handleTranscription ignoré — state: idle")}));
    EXPECT_EQ(ai->calls, 0);
}

TEST_F(StateMachineTest, TimeoutShowsNoTextThenALateResultIsIgnored)
{
    // No result arrives, so the processing time-out fires, resets the transcription once and shows
    // NoTextDetected.
    startAndEnd();
    ASSERT_TRUE(waitUntil([&] { return state().isError(); }));
    EXPECT_EQ(state(), AppState::error(VesperError::NoTextDetected));
    EXPECT_EQ(transcription->resetCount, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("TIMEOUT: Pas de transcription reçue — reset à idle")));

    // A result after the time-out is refused while the error shows, and the cancel line never
    // appears because nothing is waiting any more.
    transcription->publishFinal(QStringLiteral("trop tard"));
    pump(30);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "IA: handleTranscription ignoré — state: error(VesperError.noTextDetected)")));
    EXPECT_FALSE(log.contains(QStringLiteral("Timeout: annulé (résultat reçu)")));
    ASSERT_TRUE(waitUntil([&] { return state().isIdle(); }));
    EXPECT_EQ(ai->calls, 0);
    EXPECT_TRUE(output->inserted.isEmpty());
}

TEST_F(StateMachineTest, BlankTranscriptIsNoTextWithoutCleanup)
{
    startAndEnd();
    // A transcript of spaces and a newline counts as no text, and the cleanup is skipped.
    transcription->publishFinal(QStringLiteral("  \n "));
    ASSERT_TRUE(waitUntil([&] { return state().isError(); }));
    EXPECT_EQ(state(), AppState::error(VesperError::NoTextDetected));
    EXPECT_TRUE(log.contains(QStringLiteral("IA: Texte vide — abandon")));
    EXPECT_EQ(ai->calls, 0);
    ASSERT_TRUE(waitUntil([&] { return state().isIdle(); }));
    // Waiting past the processing time-out shows that the blank result cancelled it.
    pump(timings.processingTimeout.count() + 50); // the cancelled time-out stays quiet
    EXPECT_FALSE(
        log.contains(QStringLiteral("TIMEOUT: Pas de transcription reçue — reset à idle")));
}

TEST_F(StateMachineTest, DeliveryFailureIsAnErrorAndRecordsNothing)
{
    // A plain delivery failure gives TranscriptionFailed and records nothing, unlike the NotPasted
    // and NotTyped failures below, which still keep the text.
    output->failNext = true;
    startAndEnd();
    transcription->publishFinal(QStringLiteral("bonjour"));
    ASSERT_TRUE(waitUntil([&] { return state().isError(); }));
    EXPECT_EQ(state(), AppState::error(VesperError::TranscriptionFailed));
    EXPECT_TRUE(log.contains(QStringLiteral("Erreur finale: collage refusé")));
    EXPECT_TRUE(history.empty());
    ASSERT_TRUE(waitUntil([&] { return state().isIdle(); }));
}

TEST_F(StateMachineTest, TextNotPastedIsSaidAndTheHistoryKeepsIt)
{
    // The target never took the text: it waits on the clipboard.
    output->failWith = Failure::of(VesperError::NotPasted);
    // The error state shows NotPasted, yet the history still gets the processed text, since the
    // text waits on the clipboard.
    startAndEnd();
    transcription->publishFinal(QStringLiteral("bonjour"));
    ASSERT_TRUE(waitUntil([&] { return state().isError(); }));
    EXPECT_EQ(state(), AppState::error(VesperError::NotPasted));
    EXPECT_EQ(state().description(),
              QStringLiteral("Pas collé — texte dans le presse-papier (Ctrl+V)"));
    EXPECT_FALSE(log.contains(QStringLiteral("IA: Texte inséré avec succès ✓")));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].processed, QStringLiteral("[bonjour]"));
    ASSERT_TRUE(waitUntil([&] { return state().isIdle(); }));
}

TEST_F(StateMachineTest, APasteWaitingForTheUsersConsentIsSaidAndTheHistoryKeepsIt)
{
    // The desktop is still asking the user whether Vesper may type.
    output->failWith = Failure::of(VesperError::AwaitingKeyboardConsent);
    // Same outcome as NotPasted: the error shows and the text is still recorded.
    startAndEnd();
    transcription->publishFinal(QStringLiteral("bonjour"));
    ASSERT_TRUE(waitUntil([&] { return state().isError(); }));
    EXPECT_EQ(state().description(),
              QStringLiteral("Autorisez le contrôle du clavier — texte dans le presse-papier"));
    ASSERT_EQ(history.size(), 1u);
}

TEST_F(StateMachineTest, ADeliveryEndingAfterACancelLeavesTheNewStateAndKeepsTheWords)
{
    output->failWith = Failure::of(VesperError::NotPasted);
    // With hold set, the fake keeps the delivery's completion in output->held instead of calling
    // it, so the test decides when the delivery ends.
    output->hold = true;
    startAndEnd();
    transcription->publishFinal(QStringLiteral("bonjour"));
    // Waits until the delivery is parked.
    ASSERT_TRUE(waitUntil([&] { return bool(output->held); }));
    machine->forceCancel(); // before the delivery's answer
    machine->startSession();
    // Ending the stale delivery after a new session has begun still records its words, and its
    // NotPasted failure does not replace the listening state.
    output->held();
    EXPECT_EQ(history.size(), 1u);
    EXPECT_TRUE(state().isListening());
    // Nor may any error hold started by that stale failure knock the new session out later.
    pump(50);
    EXPECT_TRUE(state().isListening());
    machine->forceCancel();
}

TEST_F(StateMachineTest, TextNotTypedIsSaidAndTheHistoryKeepsIt)
{
    // Typing mode: no key went out and the clipboard was left alone.
    output->failWith = Failure::of(VesperError::NotTyped);
    // NotTyped shows its own error description, and the history keeps the text.
    startAndEnd();
    transcription->publishFinal(QStringLiteral("bonjour"));
    ASSERT_TRUE(waitUntil([&] { return state().isError(); }));
    EXPECT_EQ(state(), AppState::error(VesperError::NotTyped));
    EXPECT_EQ(state().description(), QStringLiteral("Pas tapé — texte gardé dans l'historique"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].processed, QStringLiteral("[bonjour]"));
}

TEST_F(StateMachineTest, KeysTypedThatNothingConfirmedAreSaidTypedNotInserted)
{
    // Type mode, where the fake reports keys sent but no arrival seen: success says typed, and the
    // log line differs from a confirmed insertion.
    settings.outputMode = OutputMode::Type;
    output->delivered = Delivered::Typed;
    startAndEnd();
    // Drops earlier lines, so the checks below see only the delivery's lines.
    takeLines();
    transcription->publishFinal(QStringLiteral("bonjour"));
    ASSERT_TRUE(waitUntil([&] { return state().isSuccess(); }));
    EXPECT_EQ(state(),
              AppState::success(QStringLiteral("[bonjour]"), OutputMode::Type, Delivered::Typed));
    EXPECT_EQ(state().description(), QStringLiteral("Tapé !"));
    const QStringList lines = takeLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("IA: Texte tapé — arrivée non vérifiée")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("IA: Texte inséré avec succès ✓")));
    ASSERT_EQ(history.size(), 1u);
}

TEST_F(StateMachineTest, PasteAgainDeliversTheTextWithoutRecordingIt)
{
    // From idle, pasteAgain goes through processing to success without the cleanup: the text is
    // delivered as given, in PasteOnly mode, and nothing is recorded.
    machine->pasteAgain(QStringLiteral("Dernière dictée."));
    EXPECT_TRUE(state().isProcessing());
    ASSERT_TRUE(waitUntil([&] { return state().isSuccess(); }));
    EXPECT_EQ(output->inserted, QStringList{QStringLiteral("Dernière dictée.")});
    EXPECT_EQ(output->modes.back(), OutputMode::PasteOnly);
    EXPECT_TRUE(history.empty());
    // Again while the success shows.
    machine->pasteAgain(QStringLiteral("Dernière dictée."));
    ASSERT_TRUE(waitUntil([&] { return output->inserted.size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return state().isIdle(); }));

    // Not while a dictation is under way, and never a blank text.
    machine->startSession();
    machine->pasteAgain(QStringLiteral("Autre."));
    EXPECT_TRUE(state().isListening());
    machine->forceCancel();
    machine->pasteAgain(QStringLiteral("  "));
    EXPECT_TRUE(state().isIdle());
    EXPECT_EQ(output->inserted.size(), 2);

    // A failed paste-again shows the error and still records nothing.
    output->failWith = Failure::of(VesperError::NotPasted);
    machine->pasteAgain(QStringLiteral("Dernière dictée."));
    ASSERT_TRUE(waitUntil([&] { return state().isError(); }));
    EXPECT_EQ(state(), AppState::error(VesperError::NotPasted));
    EXPECT_TRUE(history.empty());
}

// The transcript arrives on the main thread; the cleanup and the start of the
// delivery follow at once, with no further turn of the event loop.
TEST_F(StateMachineTest, CleanupRunsInlineOnTheMainThread)
{
    startAndEnd();
    transcription->publishFinal(QStringLiteral("bonjour"));
    EXPECT_EQ(ai->calls, 1);
    EXPECT_EQ(ai->lastThread, QThread::currentThread());
    EXPECT_EQ(output->inserted, QStringList{QStringLiteral("[bonjour]")});
    // The success state itself may still come later, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return state().isSuccess(); }));
}

// A choice changed while the user speaks belongs to the next session: the
// history, the cleanup and the delivery follow the settings read at the start.
TEST_F(StateMachineTest, SessionKeepsTheSettingsItStartedWith)
{
    // In order: language, output mode, dictation mode.
    settings = {QStringLiteral("fr-FR"), OutputMode::Clipboard, DictationMode::PushToTalk};
    machine->startSession();
    // Changing settings after the start leaves the session's snapshot untouched.
    settings = {QStringLiteral("en-US"), OutputMode::PasteOnly, DictationMode::Toggle};
    EXPECT_EQ(machine->sessionSettings().language, QStringLiteral("fr-FR"));
    EXPECT_EQ(machine->sessionSettings().dictationMode, DictationMode::PushToTalk);
    machine->endSession();
    transcription->publishFinal(QStringLiteral("bonjour"));
    ASSERT_TRUE(waitUntil([&] { return state().isSuccess(); }));
    EXPECT_EQ(state(), AppState::success(QStringLiteral("[bonjour]"), OutputMode::Clipboard));
    EXPECT_EQ(output->modes, std::vector<OutputMode>{OutputMode::Clipboard});
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].language, QStringLiteral("fr-FR"));
    ASSERT_TRUE(waitUntil([&] { return state().isIdle(); }));

    // The next session reads them again.
    startAndEnd();
    // The second session picks up en-US and PasteOnly, set during the first.
    EXPECT_EQ(transcription->lastLanguage, QStringLiteral("en-US"));
    transcription->publishFinal(QStringLiteral("hello"));
    ASSERT_TRUE(waitUntil([&] { return state().isSuccess(); }));
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].language, QStringLiteral("en-US"));
    EXPECT_EQ(output->modes.back(), OutputMode::PasteOnly);
}

// A result given up at the time-out goes to the history under its own
// session's language, whatever the settings say when it comes.
TEST_F(StateMachineTest, LateResultKeepsItsSessionLanguage)
{
    settings.language = QStringLiteral("fr-FR");
    startAndEnd();
    // The time-out has given up on the session.
    ASSERT_TRUE(waitUntil([&] { return state().isError(); }));
    settings.language = QStringLiteral("de-DE");
    // Unlike the refused publishFinal after a time-out, this result is recorded under the
    // session's fr-FR although settings now say de-DE, and the brackets show the French cleanup
    // ran.
    transcription->publishLate(QStringLiteral("bonjour"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].language, QStringLiteral("fr-FR"));
    EXPECT_EQ(history[0].processed, QStringLiteral("[bonjour]"));
}

TEST_F(StateMachineTest, ForceCancelDuringProcessingCancelsTheTimeout)
{
    startAndEnd();
    // A cancel during processing returns to idle at once and logs the same cancel line as a
    // received result does.
    machine->forceCancel();
    EXPECT_TRUE(state().isIdle());
    ASSERT_TRUE(
        waitUntil([&] { return log.contains(QStringLiteral("Timeout: annulé (résultat reçu)")); }));
    // Pumping past the time-out shows it never fires into the idle state.
    pump(timings.processingTimeout.count() + 50);
    EXPECT_TRUE(state().isIdle());
}

// A failed start must leave the capture stopped so the next start works.
TEST_F(StateMachineTest, FailedStartLeavesNothingRunning)
{
    struct Case {
        bool captureFails, transcriptionFails;
    };
    // Each case makes one of the two starts fail; both show TranscriptionFailed and leave the
    // capture stopped.
    for (Case c : {Case{true, false}, Case{false, true}}) {
        audio->failStart = c.captureFails;
        transcription->failStart = c.transcriptionFails;
        log.clear();
        machine->startSession();
        EXPECT_EQ(state(), AppState::error(VesperError::TranscriptionFailed));
        EXPECT_FALSE(audio->running);
        // The log line tells which start failed.
        const QString expectedLine =
            c.captureFails ? QStringLiteral("CRASH Session: micro absent")
                           : QStringLiteral("CRASH Session: Échec de la transcription");
        EXPECT_TRUE(log.contains(expectedLine));
        ASSERT_TRUE(waitUntil([&] { return state().isIdle(); }));

        // Once the error has gone back to idle, a start with working fakes succeeds, so the
        // failure left nothing running in the way.
        audio->failStart = transcription->failStart = false;
        machine->startSession();
        EXPECT_TRUE(state().isListening());
        machine->forceCancel();
    }
}

// The end of the success hold must not knock a new session back to idle.
TEST_F(StateMachineTest, SuccessHoldDoesNotEndASessionStartedDuringIt)
{
    startAndEnd();
    transcription->publishFinal(QStringLiteral("bonjour"));
    ASSERT_TRUE(waitUntil([&] { return state().isSuccess(); }));
    // Cancels during the success hold, then starts a new session; the hold's later expiry must
    // leave listening and the capture running.
    machine->forceCancel();
    machine->startSession();
    ASSERT_TRUE(state().isListening());
    // An 80 ms margin past successDisplay gives the hold's timer time to fire.
    pump(timings.successDisplay.count() + 80);
    EXPECT_TRUE(state().isListening());
    EXPECT_TRUE(audio->running);
}

TEST_F(StateMachineTest, ErrorResetLeavesALaterStateAlone)
{
    audio->failStart = true;
    // A failed start shows an error whose reset to idle is still pending.
    machine->startSession();
    ASSERT_TRUE(state().isError());
    audio->failStart = false;
    machine->forceCancel();
    machine->startSession();
    // Past errorDisplay, that pending reset must leave the newer listening state alone.
    pump(timings.errorDisplay.count() + 80);
    EXPECT_TRUE(state().isListening());
}

// The French rules clean only French dictations; any other language is
// delivered as transcribed, trimmed.
TEST_F(StateMachineTest, CleanupFollowsTheSessionLanguage)
{
    // Each case gives a language, the delivered text and how many cleanup calls it should cause.
    const std::tuple<const char *, const char *, int> cases[] = {
        {"fr-FR", "[bonjour]", 1},
        {"en-US", "hello there", 0},
        {"de-DE", "hallo", 0},
    };
    // ai->calls keeps counting across cases, so each case checks its difference from before.
    for (const auto &[language, delivered, cleanups] : cases) {
        SCOPED_TRACE(language);
        settings.language = QString::fromLatin1(language);
        const int before = ai->calls;
        output->inserted.clear();
        startAndEnd();
        EXPECT_EQ(transcription->lastLanguage, QString::fromLatin1(language));
        // The fake French cleanup brackets the text as it gets it; other
        // languages arrive padded and leave trimmed.
        transcription->publishFinal(cleanups ? QStringLiteral("bonjour")
                                             : QStringLiteral("  ") + QString::fromUtf8(delivered) +
                                                   QStringLiteral("\n"));
        ASSERT_TRUE(waitUntil([&] { return state().isSuccess(); }));
        // For en-US the padded "  hello there\n" leaves trimmed as "hello there", with no
        // brackets.
        EXPECT_EQ(output->inserted, QStringList{QString::fromUtf8(delivered)});
        EXPECT_EQ(ai->calls - before, cleanups);
        ASSERT_TRUE(waitUntil([&] { return state().isIdle(); }));
    }
}

TEST_F(StateMachineTest, StartWithoutAModelSaysTheModelIsMissing)
{
    // A ModelMissing start failure passes through to the state, with its own description.
    transcription->failStart = true;
    transcription->startError = VesperError::ModelMissing;
    machine->startSession();
    ASSERT_TRUE(state().isError());
    EXPECT_EQ(state().errorValue(), VesperError::ModelMissing);
    EXPECT_EQ(state().description(),
              QStringLiteral("Aucun modèle de transcription — voir Réglages"));
    EXPECT_FALSE(audio->running) << "nothing is left recording";
    ASSERT_TRUE(waitUntil([&] { return state().isIdle(); }));

    // Any other start failure is shown as TranscriptionFailed.
    transcription->startError = VesperError::NoTextDetected; // any other failure
    machine->startSession();
    EXPECT_EQ(state().errorValue(), VesperError::TranscriptionFailed);
}
