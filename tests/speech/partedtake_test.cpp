// Long takes cut at their pauses and transcribed while the user speaks, and
// the model let go when idle, through the real provider, the state machine
// and generated models (Parakeet and Whisper, both answering "Bonjour à
// tous." to any speech).
#include "audio/takebuffer.h"
#include "audio/voiceactivity.h"
#include "core/appstatemachine.h"
#include "speech/engines/parakeetprovider.h"
#include "speech/engines/whisperprovider.h"
#include "speech/partedtake.h"
#include "speech/segmentjoin.h"
#include "support/fakeservices.h"
#include "support/recordinglog.h"
#include "support/threadgate.h"
#include "whisper_testutil.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSettings>

#include <condition_variable>
#include <mutex>

using namespace vesper;
using namespace vesper::test;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 16000;
constexpr int kBlock = kRate / 10; // 100 ms

using test::Gate;

/// A take as 16 kHz blocks: `sound` of a voiced tone then `quiet` of silence, per piece.
struct Piece {
    std::chrono::milliseconds sound;
    std::chrono::milliseconds quiet;
};

std::vector<float> takeSamples(const std::vector<Piece> &pieces)
{
    SineSource voice(kRate, 1, 220.0);
    std::vector<float> samples;
    for (const Piece &piece : pieces) {
        for (auto t = 0ms; t < piece.sound; t += 100ms) {
            const AudioBlock block = voice.next(kBlock);
            samples.insert(samples.end(), block.samples.begin(), block.samples.end());
        }
        samples.resize(
            samples.size() + static_cast<std::size_t>(piece.quiet.count() * kRate / 1000), 0.0f);
    }
    return samples;
}

TEST(TakeParts, JoinsWithOneSpaceAndNoWordRepeatedAtTheSeam)
{
    struct Case {
        const char *sofar, *next, *joined;
    };
    const Case cases[] = {
        {"", "Bonjour.", "Bonjour."},
        {"Bonjour.", "", "Bonjour."},
        {"  Bonjour.  ", "  à tous. ", "Bonjour. à tous."},
        {"Je pense que", "que c'est bien.", "Je pense que c'est bien."},
        {"Je pense que", "Que c'est bien.", "Je pense que c'est bien."},
        {"il faut dire que", "dire que oui.", "il faut dire que oui."},
        {"Bonjour à tous.", "Bonjour à tous.", "Bonjour à tous."},
        {"Bonjour à tous.", "Bonjour à tous. Encore.", "Bonjour à tous. Encore."},
        {"un deux", "trois quatre", "un deux trois quatre"},
        {"c'est vrai.", "C'est-à-dire", "c'est vrai. C'est-à-dire"},
        {"Il a dit :", ": oui", "Il a dit : : oui"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(joinTakeParts(QString::fromUtf8(c.sofar), QString::fromUtf8(c.next)),
                  QString::fromUtf8(c.joined))
            << c.sofar << " | " << c.next;
    }
}

// Where a part ends: the last pause after enough speech, within the longest
// part (or the first pause after it when there is none).
TEST(TakeParts, APauseIsFoundOnlyAfterEnoughSpeech)
{
    struct Case {
        const char *name;
        std::vector<Piece> pieces;
        std::optional<std::chrono::milliseconds> cutNear;
        std::chrono::milliseconds latest = PartScheduler::kPartMaximum;
    };
    const Case cases[] = {
        {"pause after 3.5 s", {{3500ms, 600ms}, {1000ms, 0ms}}, 3700ms},
        {"pause too short", {{3500ms, 300ms}, {1000ms, 0ms}}, std::nullopt},
        {"pause too early", {{1000ms, 600ms}, {1000ms, 0ms}}, std::nullopt},
        {"early pause, then a later one", {{1000ms, 600ms}, {2500ms, 500ms}, {500ms, 0ms}}, 4300ms},
        {"two pauses: the later", {{3500ms, 600ms}, {3500ms, 600ms}, {500ms, 0ms}}, 7800ms},
        {"three pauses, the last beyond the longest part",
         {{3500ms, 600ms}, {3500ms, 600ms}, {3500ms, 600ms}, {500ms, 0ms}},
         7800ms,
         9000ms},
        {"no pause within the longest part", {{10000ms, 600ms}, {3500ms, 600ms}}, 10200ms, 9000ms},
        {"no pause", {{6000ms, 0ms}}, std::nullopt},
        {"pause not over yet", {{3500ms, 300ms}}, std::nullopt},
        {"only silence", {{0ms, 6000ms}}, std::nullopt},
        {"silence, then speech not paused yet", {{0ms, 4000ms}, {3000ms, 0ms}}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> samples = takeSamples(c.pieces);
        const auto cut = findPause(samples, PartScheduler::kPartPause, PartScheduler::kPartMinimum,
                                   c.latest, kRate);
        ASSERT_EQ(cut.has_value(), c.cutNear.has_value());
        if (cut) {
            const auto expected = static_cast<std::size_t>(c.cutNear->count() * kRate / 1000);
            EXPECT_NEAR(static_cast<double>(*cut), static_cast<double>(expected), 0.05 * kRate);
        }
    }
}

// One part is under way at a time; the end of a part of another take changes
// nothing; the last part is what follows the parts handed over.
TEST(TakeParts, OnePartIsCutAtATimeAndTheLastIsTheRest)
{
    TakeBuffer buffer(QStringLiteral("Test"));
    buffer.acceptSound();
    buffer.start(0, 0);
    const std::vector<float> sound = takeSamples({{3500ms, 600ms}, {3500ms, 600ms}, {1000ms, 0ms}});
    AudioBlock block;
    block.sampleRate = kRate;
    block.channels = 1;
    block.stride = 1;
    block.frameLength = static_cast<int>(sound.size());
    block.samples = sound;
    buffer.append(block);
    QString error;
    const std::vector<float> whole = buffer.finish(&error);
    ASSERT_NEAR(static_cast<double>(whole.size()), static_cast<double>(sound.size()), 1.0);

    PartScheduler parts;
    parts.begin();
    EXPECT_FALSE(parts.isParted());
    const auto first = parts.cut(buffer, whole.size(), PartScheduler::kPartMinimum);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->number, 1);
    EXPECT_TRUE(parts.isParted());
    // The later of the two pauses after 3 s of sound.
    EXPECT_NEAR(static_cast<double>(first->samples.size()), 7.8 * kRate, 0.05 * kRate);
    EXPECT_FALSE(parts.cut(buffer, whole.size(), PartScheduler::kPartMinimum))
        << "a part is under way";

    EXPECT_FALSE(parts.partDone(std::make_shared<PartedTake>())) << "another take's part";
    EXPECT_FALSE(parts.cut(buffer, whole.size(), PartScheduler::kPartMinimum));
    EXPECT_TRUE(parts.partDone(first->take));
    EXPECT_FALSE(parts.cut(buffer, whole.size(), PartScheduler::kPartMinimum))
        << "no pause after the first part";

    const PartScheduler::Part last = parts.lastPart(whole);
    EXPECT_EQ(last.take, first->take);
    EXPECT_EQ(last.number, 2);
    EXPECT_EQ(last.samples.size(), whole.size() - first->samples.size());
    EXPECT_EQ(parts.drop(), first->take);
    EXPECT_FALSE(parts.isParted());
    EXPECT_EQ(parts.drop(), nullptr);
}

// The text of a parted take goes out once, whichever comes first: the last
// part or the end of the session; after a failed part no more is transcribed.
TEST(TakeParts, APartedTakesTextGoesOutOnce)
{
    PartedTake take;
    EXPECT_EQ(take.textSoFar(), QString());
    take.addPart(QStringLiteral("Je pense que"));
    take.addPart(QStringLiteral("que c'est bien."));
    EXPECT_EQ(take.textSoFar(), QStringLiteral("Je pense que c'est bien."));
    const auto closed = take.close();
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->text, QStringLiteral("Je pense que c'est bien."));
    EXPECT_FALSE(closed->failed);
    EXPECT_FALSE(take.textSoFar().has_value()) << "nothing more is transcribed";
    EXPECT_FALSE(take.close().has_value()) << "its text went out already";

    PartedTake failing;
    failing.addPart(QStringLiteral("Bonjour."));
    failing.fail();
    EXPECT_FALSE(failing.textSoFar().has_value());
    const auto failed = failing.close();
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->failed);
    EXPECT_EQ(failed->text, QStringLiteral("Bonjour."));
}

struct HistoryCall {
    QString original, processed;
};

class PartedTakeTest : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        QSettings(QStringLiteral("Vesper"), QStringLiteral("Vesper")).clear();
        const bool whisper = QLatin1String(GetParam()) == QLatin1String("Whisper");
        auto speech = std::make_unique<SpeechProvider>(QString::fromLatin1(GetParam()),
                                                       whisper ? &WhisperProvider::loadModelFile
                                                               : &ParakeetProvider::loadModelFile,
                                                       QString());
        modelPath = whisper ? testModel("text")
                            : QStringLiteral(VESPER_TEST_MODEL_DIR "/parakeet-tiny-text.bin");
        provider = speech.get();
        // Whisper's own parts start at 20 s: these takes are a few seconds long.
        provider->setPartMinimum(PartScheduler::kPartMinimum);
        auto output = std::make_unique<FakeOutput>();
        this->output = output.get();
        auto cleanup = std::make_unique<FakeCleanup>();
        this->cleanup = cleanup.get();
        machine = std::make_unique<AppStateMachine>(std::make_unique<FakeAudioCapture>(),
                                                    std::move(speech), std::move(output),
                                                    std::move(cleanup));
        machine->setHistoryRecorder(
            [this](const QString &o, const QString &p, const QString &, double) {
                history.push_back({o, p});
            });
    }

    void TearDown() override
    {
        gate.open();
        machine.reset();
    }

    /// Feeds `samples` as the capture would, letting the event loop run
    /// between blocks as it does between two captured blocks.
    void speak(const std::vector<float> &samples)
    {
        for (std::size_t at = 0; at < samples.size(); at += kBlock) {
            AudioBlock block;
            block.sampleRate = kRate;
            block.channels = 1;
            block.stride = 1;
            const std::size_t n = std::min<std::size_t>(kBlock, samples.size() - at);
            block.frameLength = static_cast<int>(n);
            block.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                 samples.begin() + static_cast<std::ptrdiff_t>(at + n));
            provider->processAudioBuffer(block);
            QCoreApplication::processEvents();
        }
    }

    QString engine() const { return QString::fromLatin1(GetParam()); }
    int partsLogged() const
    {
        return static_cast<int>(log.lines()
                                    .filter(QRegularExpression(QStringLiteral("^") + engine() +
                                                               QStringLiteral(": Partie \\d+ ")))
                                    .size());
    }

    RecordingLog log;
    Gate gate;
    QString modelPath;
    SpeechProvider *provider = nullptr;
    FakeOutput *output = nullptr;
    FakeCleanup *cleanup = nullptr;
    std::unique_ptr<AppStateMachine> machine;
    std::vector<HistoryCall> history;
};

// Three pauses after enough speech make three parts, each transcribed while
// the recording goes on; the release leaves only the last one. The texts are
// joined with one space, the repeated words at each seam dropped (the model
// says the same sentence each time), and the cleanup runs once on the whole.
TEST_P(PartedTakeTest, ALongTakeIsTranscribedInPartsAndJoined)
{
    ASSERT_TRUE(provider->switchModel(modelPath));
    machine->startSession();
    ASSERT_TRUE(machine->state().isListening());
    // The engine keeps pace with the speaker: each part is done before the next pause.
    for (int part = 1; part <= 3; ++part) {
        speak(takeSamples({{3500ms, 600ms}}));
        ASSERT_TRUE(waitUntil([&] { return partsLogged() >= part; }));
    }
    speak(takeSamples({{1500ms, 0ms}}));
    machine->endSession();
    ASSERT_TRUE(waitUntil([&] { return !machine->state().isProcessing(); }));
    ASSERT_TRUE(machine->state().isSuccess()) << machine->state().debugDescription().toStdString();
    EXPECT_EQ(partsLogged(), 4);
    EXPECT_EQ(cleanup->calls.load(), 1);
    ASSERT_EQ(output->inserted.size(), 1u);
    EXPECT_EQ(output->inserted[0], QStringLiteral("[Bonjour à tous.]"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].original, QStringLiteral("Bonjour à tous."));
}

// An engine slower than the speaker: the pauses that go by while a part is
// transcribed do not queue a part each; the sound gathered meanwhile makes
// one part, up to its last pause.
TEST_P(PartedTakeTest, WhatIsSaidWhileAPartIsTranscribedMakesOnePart)
{
    ASSERT_TRUE(provider->switchModel(modelPath));
    std::atomic<int> inferences{0};
    provider->setBeforeInference([&] {
        if (++inferences == 1)
            gate.pass();
    });
    machine->startSession();
    speak(takeSamples({{3500ms, 600ms}}));
    ASSERT_TRUE(waitUntil([&] { return gate.reached.load(); }));
    speak(takeSamples({{3500ms, 600ms}, {3500ms, 600ms}, {3500ms, 600ms}}));
    QCoreApplication::processEvents();
    EXPECT_EQ(inferences.load(), 1);

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return partsLogged() >= 2; }));
    speak(takeSamples({{1500ms, 0ms}}));
    machine->endSession();
    ASSERT_TRUE(waitUntil([&] { return !machine->state().isProcessing(); }));
    ASSERT_TRUE(machine->state().isSuccess()) << machine->state().debugDescription().toStdString();
    EXPECT_EQ(partsLogged(), 3);
    EXPECT_EQ(inferences.load(), 3);
    ASSERT_EQ(output->inserted.size(), 1u);
    EXPECT_EQ(output->inserted[0], QStringLiteral("[Bonjour à tous.]"));
}

// Each engine's own pace: Parakeet's cost follows the sound, so its parts
// start after 3 s; a Whisper part costs a 30 s window whatever its length, so
// a 12 s take with pauses stays one window.
TEST_P(PartedTakeTest, EachEngineCutsAtItsOwnPace)
{
    provider->setPartMinimum(std::nullopt);
    ASSERT_TRUE(provider->switchModel(modelPath));
    machine->startSession();
    for (int i = 0; i < 3; ++i) {
        speak(takeSamples({{3500ms, 600ms}}));
        QCoreApplication::processEvents();
        if (engine() == QLatin1String("Parakeet")) {
            ASSERT_TRUE(waitUntil([&] { return partsLogged() > i; }));
        }
    }
    speak(takeSamples({{1500ms, 0ms}}));
    machine->endSession();
    ASSERT_TRUE(waitUntil([&] { return !machine->state().isProcessing(); }));
    ASSERT_TRUE(machine->state().isSuccess()) << machine->state().debugDescription().toStdString();
    EXPECT_EQ(partsLogged(), engine() == QLatin1String("Parakeet") ? 4 : 0);
    ASSERT_EQ(output->inserted.size(), 1u);
    EXPECT_EQ(output->inserted[0], QStringLiteral("[Bonjour à tous.]"));
}

// A short take has no pause to cut at: it goes to the engine in one piece.
TEST_P(PartedTakeTest, AShortTakeIsTranscribedInOnePiece)
{
    ASSERT_TRUE(provider->switchModel(modelPath));
    machine->startSession();
    speak(takeSamples({{1500ms, 600ms}, {1000ms, 0ms}}));
    machine->endSession();
    ASSERT_TRUE(waitUntil([&] { return !machine->state().isProcessing(); }));
    EXPECT_TRUE(machine->state().isSuccess()) << machine->state().debugDescription().toStdString();
    EXPECT_EQ(partsLogged(), 0);
    ASSERT_EQ(output->inserted.size(), 1u);
    EXPECT_EQ(output->inserted[0], QStringLiteral("[Bonjour à tous.]"));
}

// A cancel while the second part is being transcribed: nothing is pasted,
// the first part's text goes to the history with the reason in the log, and
// the part under way publishes nothing when it ends.
TEST_P(PartedTakeTest, ACancelDuringAPartKeepsTheTextSoFar)
{
    ASSERT_TRUE(provider->switchModel(modelPath));
    std::atomic<int> inferences{0};
    provider->setBeforeInference([&] {
        if (++inferences == 2)
            gate.pass();
    });
    machine->startSession();
    speak(takeSamples({{3500ms, 600ms}, {3500ms, 600ms}, {1000ms, 0ms}}));
    ASSERT_TRUE(waitUntil([&] { return gate.reached.load(); }));
    ASSERT_EQ(partsLogged(), 1);

    machine->forceCancel();
    EXPECT_TRUE(machine->state().isIdle());
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].original, QStringLiteral("Bonjour à tous."));
    EXPECT_EQ(history[0].processed, QStringLiteral("[Bonjour à tous.]"));
    EXPECT_TRUE(log.contains(engine() + QStringLiteral(": Dictée annulée — texte déjà transcrit "
                                                       "gardé dans l'historique : \"Bonjour à "
                                                       "tous.\"")));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Transcription partielle: Bonjour à tous. — ajoutée à l'historique")));

    gate.open();
    provider->waitForInference();
    QCoreApplication::processEvents();
    EXPECT_TRUE(machine->state().isIdle());
    EXPECT_EQ(history.size(), 1u);
    EXPECT_TRUE(output->inserted.empty());

    // The next dictation is not disturbed.
    provider->setBeforeInference({});
    machine->startSession();
    speak(takeSamples({{1500ms, 0ms}}));
    machine->endSession();
    ASSERT_TRUE(waitUntil([&] { return !machine->state().isProcessing(); }));
    EXPECT_TRUE(machine->state().isSuccess());
    EXPECT_EQ(history.size(), 2u);
}

// After the idle time the model is let go; the next press loads it again at
// once, and a take that ends before the load is done waits for it
// ("CHARGEMENT") and is then transcribed.
TEST_P(PartedTakeTest, TheModelIsLetGoWhenIdleAndLoadsAgainAtThePress)
{
    ASSERT_TRUE(provider->switchModel(modelPath));
    provider->setUnloadIdleTime(50ms);
    ASSERT_TRUE(waitUntil([&] { return provider->isUnloadedForIdle(); }, 10000));
    EXPECT_TRUE(provider->isLoaded());
    EXPECT_EQ(log.lines().filter(QStringLiteral(": Modèle libéré après")).size(), 1);

    provider->setBeforeBackgroundLoad([&] { gate.pass(); });
    machine->startSession();
    ASSERT_TRUE(machine->state().isListening());
    ASSERT_TRUE(waitUntil([&] { return gate.reached.load(); }));
    EXPECT_TRUE(log.contains(engine() + QStringLiteral(": Rechargement du modèle libéré")));
    speak(takeSamples({{1500ms, 0ms}}));
    machine->endSession();
    EXPECT_EQ(machine->state(), AppState::processing(true));

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return !machine->state().isProcessing(); }));
    EXPECT_TRUE(machine->state().isSuccess()) << machine->state().debugDescription().toStdString();
    ASSERT_EQ(output->inserted.size(), 1u);

    // Kept while "jamais".
    provider->setUnloadIdleTime(0ms);
    EXPECT_FALSE(waitUntil([&] { return provider->isUnloadedForIdle(); }, 300));
}

INSTANTIATE_TEST_SUITE_P(Engines, PartedTakeTest, ::testing::Values("Parakeet", "Whisper"));

} // namespace
