// A dictation on a slow machine, through the real provider and the state
// machine: a take ended while the model still loads waits for it, the
// processing time-out spares a working engine, and a result that comes after
// the time-out is kept in the history.
//
// The engine is Parakeet with generated models: it shows progress at every
// decoding step and its encoder runs over the take only, so even a loaded
// machine never leaves it silent for the short limit used here.
#include "core/appstatemachine.h"
#include "speech/engines/parakeetprovider.h"
#include "support/fakeservices.h"
#include "support/recordinglog.h"
#include "support/threadgate.h"
#include "whisper_testutil.h"

#include "modelgen.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vesper;
using namespace vesper::test;
using namespace std::chrono_literals;

namespace {

QString parakeetModel()
{
    return QStringLiteral(VESPER_TEST_MODEL_DIR "/parakeet-tiny-text.bin");
}

using test::Gate;

struct HistoryCall {
    QString original, processed, language;
};

/// Short against the real 15 s, long against the gaps between two progress
/// reports of the tiny engine on a busy machine (its first run sets itself up).
constexpr auto kShortLimit = 5000ms;

class SlowEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings(QStringLiteral("Vesper"), QStringLiteral("Vesper")).clear();
        history.clear();
        // The application's provider: nothing loaded until it is asked to.
        auto speech = std::make_unique<SpeechProvider>(QStringLiteral("Parakeet"),
                                                       &ParakeetProvider::loadModelFile, QString());
        provider = speech.get();
        auto output = std::make_unique<FakeOutput>();
        this->output = output.get();
        StateMachineTimings timings;
        timings.processingTimeout = kShortLimit;
        machine = std::make_unique<AppStateMachine>(std::make_unique<FakeAudioCapture>(),
                                                    std::move(speech), std::move(output),
                                                    std::make_unique<FakeCleanup>(), timings);
        machine->setHistoryRecorder(
            [this](const QString &o, const QString &p, const QString &l, double) {
                history.push_back({o, p, l});
            });
    }

    void TearDown() override
    {
        gate.open();
        machine.reset();
    }

    /// One take of speech-like sound from press to release.
    void dictate()
    {
        machine->startSession();
        ASSERT_TRUE(machine->state().isListening())
            << machine->state().debugDescription().toStdString();
        SineSource source(48000, 1, 440.0);
        for (int i = 0; i < 50; ++i)
            provider->processAudioBuffer(source.next(1024));
        machine->endSession();
    }

    /// Lets the event loop run for `span` while the state stays as it is.
    bool stateHoldsFor(std::chrono::milliseconds span, const AppState &expected)
    {
        return !waitUntil([&] { return machine->state() != expected; },
                          static_cast<int>(span.count()));
    }

    RecordingLog log;
    Gate gate;
    SpeechProvider *provider = nullptr;
    FakeOutput *output = nullptr;
    std::unique_ptr<AppStateMachine> machine;
    std::vector<HistoryCall> history;
};

// A dictation made before the model is ready records normally and waits (the
// overlay says the model loads) for as long as the load takes, well past the
// time-out: it is transcribed once the model is there, or ends in an error
// when the file turns out not to load.
TEST_F(SlowEngineTest, ATakeEndedWhileTheModelLoadsWaitsForIt)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath(QStringLiteral("junk.bin"));
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();

    struct Case {
        QString model;
        bool loads;
    };
    for (const Case &c : {Case{parakeetModel(), true}, Case{junk, false}}) {
        SCOPED_TRACE(c.model.toStdString());
        TearDown();
        SetUp();
        log.clear();
        Gate held;
        provider->setBeforeBackgroundLoad([&] { held.pass(); });
        std::optional<bool> loaded;
        provider->switchModelInBackground(c.model, [&](bool ok) { loaded = ok; });
        ASSERT_TRUE(waitUntil([&] { return held.reached.load(); }));

        dictate();
        EXPECT_EQ(machine->state(), AppState::processing(true));
        EXPECT_TRUE(log.contains(
            QStringLiteral("Parakeet: Modèle en cours de chargement — la dictée attend")));
        EXPECT_TRUE(stateHoldsFor(kShortLimit * 3 / 2, AppState::processing(true)))
            << machine->state().debugDescription().toStdString();

        held.open();
        ASSERT_TRUE(waitUntil([&] { return loaded.has_value(); }));
        EXPECT_EQ(*loaded, c.loads);
        ASSERT_TRUE(waitUntil([&] {
            return machine->state().isSuccess() || machine->state().isError();
        })) << machine->state().debugDescription().toStdString();
        EXPECT_FALSE(
            log.contains(QStringLiteral("TIMEOUT: Pas de transcription reçue — reset à idle")));
        if (c.loads) {
            EXPECT_EQ(machine->state().text(), QStringLiteral("[Bonjour à tous.]"));
            EXPECT_EQ(history.size(), 1u);
        } else {
            EXPECT_EQ(machine->state(), AppState::error(VesperError::NoTextDetected));
            EXPECT_TRUE(log.contains(
                QStringLiteral("ERREUR Parakeet: Aucun modèle chargé — dictée non transcrite")));
            EXPECT_TRUE(history.empty());
        }
    }
}

// Without any model and none loading, a dictation still fails at its start.
TEST_F(SlowEngineTest, WithoutAModelTheStartFails)
{
    machine->startSession();
    EXPECT_EQ(machine->state(), AppState::error(VesperError::ModelMissing));
}

// An engine that makes no progress for the whole limit is given up: the
// dictation ends in an error, nothing is typed; its text, when it comes at
// last, goes to the history. The next dictation is not disturbed.
TEST_F(SlowEngineTest, AStalledInferenceTimesOutAndItsLateTextIsKept)
{
    ASSERT_TRUE(provider->switchModel(parakeetModel()));
    provider->setBeforeInference([this] { gate.pass(); });
    dictate();
    ASSERT_TRUE(waitUntil([&] { return machine->state().isError(); }))
        << machine->state().debugDescription().toStdString();
    EXPECT_EQ(machine->state(), AppState::error(VesperError::NoTextDetected));
    EXPECT_TRUE(log.contains(QStringLiteral("TIMEOUT: Pas de transcription reçue — reset à idle")));
    EXPECT_TRUE(gate.reached.load());
    EXPECT_TRUE(history.empty());

    provider->setBeforeInference({});
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return history.size() == 1; }));
    EXPECT_EQ(history[0].original, QStringLiteral("Bonjour à tous."));
    EXPECT_EQ(history[0].processed, QStringLiteral("[Bonjour à tous.]"));
    EXPECT_EQ(history[0].language, QStringLiteral("fr-FR"));
    EXPECT_TRUE(log.contains(
        QStringLiteral("Transcription tardive: Bonjour à tous. — ajoutée à l'historique")));
    EXPECT_EQ(output->inserted.size(), 0u);

    ASSERT_TRUE(waitUntil([&] { return machine->state().isIdle(); }, 10000));
    dictate();
    ASSERT_TRUE(waitUntil([&] { return machine->state().isSuccess(); }));
    EXPECT_EQ(history.size(), 2u);
    EXPECT_EQ(output->inserted.size(), 1u);
}

// An inference that works for longer than the limit (random decoder weights:
// up to ten pieces at every frame of a 120-second take) is waited for: it
// shows progress all along.
TEST_F(SlowEngineTest, AWorkingInferenceIsNotCutByTheLimit)
{
    QTemporaryDir dir;
    const QString slow = dir.filePath(QStringLiteral("parakeet-random.bin"));
    modelgen::ParakeetSpec spec;
    spec.behaviour = modelgen::Behaviour::Random;
    std::string error;
    ASSERT_TRUE(modelgen::generateParakeetModel(spec, slow.toStdString(), &error)) << error;
    ASSERT_TRUE(provider->switchModel(slow));

    machine->startSession();
    SineSource source(16000, 1, 440.0);
    for (int i = 0; i < 120 * 16; ++i) // 120 s
        provider->processAudioBuffer(source.next(1000));
    machine->endSession();
    ASSERT_TRUE(waitUntil([&] { return !machine->state().isProcessing(); }));
    EXPECT_FALSE(
        log.contains(QStringLiteral("TIMEOUT: Pas de transcription reçue — reset à idle")));
    EXPECT_FALSE(log.lines().filter(QStringLiteral("Transcription finale:")).isEmpty());
    if (provider->lastOutcome().seconds <= std::chrono::duration<double>(kShortLimit).count())
        GTEST_SKIP() << "the inference was too quick here to outlast the limit";
}

// An engine step that reports nothing (an encoder over a long take) still
// shows progress while its thread computes; a thread that waits does not.
TEST(ProgressClockTest, TheInferenceThreadsCpuTimeCountsOnlyWhileItComputes)
{
    for (const bool computes : {true, false}) {
        SCOPED_TRACE(computes ? "computing" : "waiting");
        ProgressClock clock;
        clock.tick();
        const ProgressClock::Clock::time_point before = clock.last();
        std::mutex mutex;
        std::condition_variable changed;
        bool opened = false;
        bool stop = false;
        std::thread engine([&] {
            ProgressClock::Computing scope(clock);
            std::unique_lock lock(mutex);
            opened = true;
            changed.notify_all();
            if (computes) {
                // Works for a while without a word, as a long encoder does.
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + 200ms;
                volatile std::uint64_t steps = 0;
                while (std::chrono::steady_clock::now() < until)
                    steps = steps + 1;
                lock.lock();
            }
            changed.wait(lock, [&] { return stop; });
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return opened; });
        }
        std::this_thread::sleep_for(300ms);
        const ProgressClock::Clock::time_point seen = clock.last();
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        engine.join();
        if (computes)
            EXPECT_GE(seen - before, 250ms) << "the computing thread showed no progress";
        else
            EXPECT_EQ(seen, before) << "a waiting thread counted as progress";
    }
}

} // namespace
