// The one end of the application, over the real state machine and paste
// service with scripted back ends: whatever the session is doing when the
// end is asked for, the take is dropped, a paste under way ends with the
// user's clipboard back and its words in the history, and only then does the
// event loop end.
#include "app/quitsequence.h"
#include "core/appstatemachine.h"
#include "output/textoutputservice.h"
#include "support/fakeservices.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

using namespace vesper;
using namespace vesper::test;
using namespace std::chrono_literals;

namespace {

/// Every event that matters, in the order it happened.
using Events = QStringList;

// Fake clipboard whose save always yields one text/plain entry, "avant". It logs each offer and
// restore into the test's shared event list and keeps the read observer from the latest offer so
// ScriptedKeys can act as the target reading the paste.
class RecordingClipboard : public ClipboardAccess
{
public:
    explicit RecordingClipboard(Events &events)
        : m_events(events)
    {
    }
    // The single entry matters: restore reads entries().at(0), so the rows expect exactly
    // "restore:avant".
    SavedClipboard save() override
    {
        SavedClipboard saved;
        saved.insert(QStringLiteral("text/plain"), "avant");
        return saved;
    }
    // Writes leave no event; the tests check only offers, restores, history and quit.
    void setText(const QString &) override {}
    void restore(const SavedClipboard &saved) override
    {
        // Needs at least one entry, as every set from save() has; the entry's bytes are logged as
        // UTF-8 text.
        m_events << QStringLiteral("restore:") + QString::fromUtf8(saved.entries().at(0).second);
    }
    void offerText(const QString &text, bool, ReadObserver onRead) override
    {
        m_events << QStringLiteral("offer:") + text;
        // Replaced on every offer, so a read always answers the most recent offer.
        reader = std::move(onRead);
    }
    ReadObserver reader;

private:
    // Bound to the test's list, which must outlive this object; both tests declare the list before
    // the state machine that ends up owning it.
    Events &m_events;
};

/// Sends the keys at once; the target reads right after them when told to.
class ScriptedKeys : public KeySynthesizer
{
public:
    // When true, each paste chord is followed by one read of the offered text; when false, the
    // offer is never read.
    bool targetReads = false;
    // Must be set before a chord is sent with targetReads on, since the posted lambda dereferences
    // it.
    RecordingClipboard *clipboard = nullptr;
    void sendPasteChord(PasteChord, KeysDone done) override
    {
        // A zero timer delivers the read from the event loop after this call returns, never from
        // inside it.
        if (targetReads)
            QTimer::singleShot(0, this,
                               [c = clipboard] { c->reader(ClipboardAccess::ReadKind::Text); });
        finishKeysLater(std::move(done), KeysResult::Sent);
    }
    void typeText(const QString &, KeysDone done) override
    {
        finishKeysLater(std::move(done), KeysResult::Sent);
    }
};

// How far the session has got when the end is requested.
enum class Moment { Idle, Listening, Pasting };

struct QuitRow {
    const char *name;
    Moment moment;
    bool targetReads;
    // Passed into the paste timings, so a short ceiling lets an unread paste finish on its own.
    std::chrono::milliseconds readCeiling;
    // Passed to QuitSequence as the longest it waits for a paste in progress.
    std::chrono::milliseconds pasteWait;
    // Cleared before the request, so it lists only what follows it.
    Events events; ///< after the request, in order
};

class QuitSequenceTest : public ::testing::TestWithParam<QuitRow>
{
};

TEST_P(QuitSequenceTest, TheLoopEndsOnlyOnceThePasteIsOverAndItsWordsKept)
{
    const QuitRow &row = GetParam();
    Events events;
    auto audioOwned = std::make_unique<FakeAudioCapture>();
    auto transcriptionOwned = std::make_unique<FakeTranscription>();
    FakeAudioCapture *audio = audioOwned.get();
    FakeTranscription *transcription = transcriptionOwned.get();
    auto clipboardOwned = std::make_unique<RecordingClipboard>(events);
    auto keysOwned = std::make_unique<ScriptedKeys>();
    keysOwned->targetReads = row.targetReads;
    keysOwned->clipboard = clipboardOwned.get();
    auto outputOwned =
        std::make_unique<TextOutputService>(std::move(keysOwned), std::move(clipboardOwned),
                                            PasteTimings{1ms, 20ms, row.readCeiling, 60s});
    TextOutputService *output = outputOwned.get();
    AppStateMachine machine(std::move(audioOwned), std::move(transcriptionOwned),
                            std::move(outputOwned), std::make_unique<FakeCleanup>());
    machine.setHistoryRecorder([&](const QString &, const QString &processed, const QString &,
                                   double) { events << QStringLiteral("history:") + processed; });
    // The callback stands for ending the event loop; the test only looks for its "quit" entry.
    QuitSequence quit(machine, *output, row.pasteWait, [&] { events << QStringLiteral("quit"); });

    if (row.moment != Moment::Idle) {
        machine.startSession();
        ASSERT_TRUE(machine.state().isListening());
    }
    // Reaching Pasting: end the session, publish the final words, then wait until the output
    // service is busy with the offer.
    if (row.moment == Moment::Pasting) {
        machine.endSession();
        transcription->publishFinal(QStringLiteral("Bonjour"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return output->isBusy(); }, 5000));
        ASSERT_EQ(events, Events{QStringLiteral("offer:[Bonjour]")});
        // Dropping the offer leaves only the events caused by the request.
        events.clear();
    }

    // The cancel is synchronous, but the quit callback is deferred, so right after this call the
    // state is idle and no "quit" has been logged.
    quit.request(QStringLiteral("SIGTERM"));
    EXPECT_TRUE(quit.isQuitting());
    EXPECT_TRUE(machine.state().isIdle()) << "the session is cancelled at once";
    EXPECT_FALSE(audio->running);
    EXPECT_FALSE(events.contains(QStringLiteral("quit"))) << "quit before the event loop ran";
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains(QStringLiteral("quit")); }, 10000))
        << events.join(u' ').toStdString();
    // Anything logged after quit would show up in the equality check below.
    QTest::qWait(50); // nothing comes after
    EXPECT_EQ(events, row.events);
    EXPECT_TRUE(machine.state().isIdle());

    // Asked again once ended: nothing more.
    quit.request(QStringLiteral("menu"));
    QTest::qWait(20);
    EXPECT_EQ(events.count(QStringLiteral("quit")), 1);
}

// Idle and Listening have no paste, so only "quit" follows. The last pasting row never reads and
// has a 60 s ceiling, but the quit sequence waits only 100 ms. It still expects the clipboard
// restored and the words recorded before quitting.
INSTANTIATE_TEST_SUITE_P(
    App, QuitSequenceTest,
    ::testing::Values(QuitRow{"Idle", Moment::Idle, false, 300ms, 60s, {"quit"}},
                      QuitRow{"Listening", Moment::Listening, false, 300ms, 60s, {"quit"}},
                      QuitRow{"PastingTheTargetReads",
                              Moment::Pasting,
                              true,
                              300ms,
                              60s,
                              {"restore:avant", "history:[Bonjour]", "quit"}},
                      QuitRow{"PastingNoReadByTheCeiling",
                              Moment::Pasting,
                              false,
                              300ms,
                              60s,
                              {"restore:avant", "history:[Bonjour]", "quit"}},
                      QuitRow{"PastingLongerThanTheEndWaits",
                              Moment::Pasting,
                              false,
                              60s,
                              100ms,
                              {"restore:avant", "history:[Bonjour]", "quit"}}),
    [](const auto &info) { return std::string(info.param.name); });

// Both the ceiling and pasteWait are 60 s and nothing reads, so the first request leaves the paste
// waiting. The second request makes it finish straight away, in the same order as the rows.
TEST(QuitSequence, ASecondRequestDuringThePasteEndsAtOnce)
{
    Events events;
    auto clipboardOwned = std::make_unique<RecordingClipboard>(events);
    auto keysOwned = std::make_unique<ScriptedKeys>();
    keysOwned->clipboard = clipboardOwned.get();
    auto outputOwned = std::make_unique<TextOutputService>(
        std::move(keysOwned), std::move(clipboardOwned), PasteTimings{1ms, 20ms, 60s, 60s});
    TextOutputService *output = outputOwned.get();
    auto transcriptionOwned = std::make_unique<FakeTranscription>();
    FakeTranscription *transcription = transcriptionOwned.get();
    AppStateMachine machine(std::make_unique<FakeAudioCapture>(), std::move(transcriptionOwned),
                            std::move(outputOwned), std::make_unique<FakeCleanup>());
    machine.setHistoryRecorder([&](const QString &, const QString &processed, const QString &,
                                   double) { events << QStringLiteral("history:") + processed; });
    QuitSequence quit(machine, *output, 60s, [&] { events << QStringLiteral("quit"); });
    machine.startSession();
    machine.endSession();
    transcription->publishFinal(QStringLiteral("Bonjour"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return output->isBusy(); }, 5000));
    events.clear();

    quit.request(QStringLiteral("SIGTERM"));
    QTest::qWait(50); // the paste waits for a read that never comes
    EXPECT_TRUE(events.isEmpty()) << events.join(u' ').toStdString();
    quit.request(QStringLiteral("SIGINT"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.contains(QStringLiteral("quit")); }, 5000));
    EXPECT_EQ(events, (Events{"restore:avant", "history:[Bonjour]", "quit"}));
}

} // namespace
