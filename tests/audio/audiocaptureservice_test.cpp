// The level meter and the capture service's session logic, with a scripted
// source standing in for the sound server.
#include "audio/audiocaptureservice.h"

#include "support/recordinglog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace vesper {
namespace {

// ---------------------------------------------------------------- level meter

struct MeterCase {
    const char *name;
    std::vector<float> samples;
    int frameLength;
    int stride;
    float expected;
};

std::vector<float> steady(int frames, int channels, float ch0, float others = 0.0f)
{
    std::vector<float> v(static_cast<std::size_t>(frames * channels), others);
    for (int f = 0; f < frames; ++f)
        v[static_cast<std::size_t>(f * channels)] = (f % 2 ? -ch0 : ch0);
    return v;
}

TEST(LevelMeter, WorkedValues)
{
    const int n = 1024;
    const std::vector<MeterCase> cases = {
        {"silence", steady(n, 1, 0.0f), n, 1, 0.0f},
        {"full-scale square wave", steady(n, 1, 1.0f), n, 1, 1.0f},
        {"steady 0.1 gives 0.5", steady(n, 1, 0.1f), n, 1, 0.5f},
        {"steady 0.05 gives 0.25", steady(n, 1, 0.05f), n, 1, 0.25f},
        {"steady 0.2 reaches 1", steady(n, 1, 0.2f), n, 1, 1.0f},
        {"louder than 0.2 stays 1", steady(n, 1, 0.7f), n, 1, 1.0f},
        // Interleaved stereo: indices 0, 2, 4 … below n are read (channel 0 of the
        // first n/2 frames), the sum is divided by the full n, channel 1 is ignored.
        {"interleaved stride 2", steady(n, 2, 0.1f, 1.0f), n, 2,
         std::sqrt(0.01f * static_cast<float>(n / 2) / static_cast<float>(n)) * 5.0f},
        {"loud channel 1 alone", steady(n, 2, 0.0f, 1.0f), n, 2, 0.0f},
        {"short block", steady(100, 1, 0.1f), 100, 1, 0.5f},
        {"empty block", {}, 0, 1, 0.0f},
    };
    for (const MeterCase &c : cases) {
        EXPECT_NEAR(
            AudioCaptureService::calculateAmplitude(c.samples.data(), c.frameLength, c.stride),
            c.expected, 1e-5f)
            << c.name;
    }
}

TEST(LevelMeter, PlanarStereoUsesTheFirstChannelOnly)
{
    const std::vector<float> left(512, 0.1f);
    const std::vector<float> right(512, 1.0f);
    EXPECT_NEAR(AudioCaptureService::calculateAmplitude(left.data(), 512, 1), 0.5f, 1e-5f);
    EXPECT_NEAR(AudioCaptureService::calculateAmplitude(right.data(), 512, 1), 1.0f, 1e-5f);
}

TEST(LevelMeter, BlockFormStaysInRangeAndInBounds)
{
    AudioBlock block;
    block.sampleRate = 48000;
    block.channels = 2;
    block.stride = 2;
    block.frameLength = 1024;
    block.samples = steady(1024, 2, 0.1f, 1.0f);
    EXPECT_NEAR(AudioCaptureService::calculateAmplitude(block),
                AudioCaptureService::calculateAmplitude(block.samples.data(), 1024, 2), 1e-6f);

    // A frame length larger than the samples held never reads past them.
    block.samples.resize(10);
    const float level = AudioCaptureService::calculateAmplitude(block);
    EXPECT_GE(level, 0.0f);
    EXPECT_LE(level, 1.0f);

    // NaN or infinite samples still give a level within [0, 1].
    block.samples = {std::numeric_limits<float>::infinity(), 0.0f};
    block.frameLength = 1;
    block.stride = 1;
    EXPECT_EQ(AudioCaptureService::calculateAmplitude(block), 1.0f);
}

// ------------------------------------------------------------ service logic

/// What the scripted sources of one test share with it.
struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QString> openFailures; // next opens fail with these messages
    float level = 0.1f;               // steady amplitude of channel 0
    int channels = 1;
    int blocksBeforeEnd = -1; // -1: never ends by itself
    bool stuck = false;       // reads block until released
    int opened = 0;
    int alive = 0;
};

class ScriptedSource : public AudioSource
{
public:
    explicit ScriptedSource(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
        std::lock_guard lock(m_script->mutex);
        ++m_script->alive;
    }
    ~ScriptedSource() override
    {
        std::lock_guard lock(m_script->mutex);
        --m_script->alive;
        m_script->changed.notify_all();
    }

    Outcome open() override
    {
        std::lock_guard lock(m_script->mutex);
        if (!m_script->openFailures.empty()) {
            QString message = m_script->openFailures.front();
            m_script->openFailures.pop_front();
            return Failure::text(message);
        }
        ++m_script->opened;
        return {};
    }

    bool read(AudioBlock &block, int frames) override
    {
        {
            std::unique_lock lock(m_script->mutex);
            m_script->changed.wait(lock, [&] { return !m_script->stuck; });
            if (m_script->blocksBeforeEnd >= 0 && m_reads >= m_script->blocksBeforeEnd)
                return false;
            ++m_reads;
            block.sampleRate = 44100;
            block.channels = m_script->channels;
            block.stride = m_script->channels;
            block.frameLength = frames;
            block.samples = steady(frames, m_script->channels, m_script->level);
        }
        // The device clock: a real source delivers a block every ~23 ms.
        QThread::msleep(2);
        return true;
    }

    QString endReason() const override { return QStringLiteral("le micro de test s'est tu"); }

private:
    std::shared_ptr<Script> m_script;
    int m_reads = 0;
};

class CaptureServiceTest : public ::testing::Test
{
protected:
    CaptureServiceTest()
        : script(std::make_shared<Script>())
        , service(std::make_unique<AudioCaptureService>(
              [s = script] { return std::make_unique<ScriptedSource>(s); }))
    {
        levels = service->amplitudePublisher().subscribe([this](const float &v) {
            levelThreads.push_back(QThread::currentThread());
            levelValues.push_back(v);
        });
        service->onBufferCaptured = [this](const AudioBlock &block) {
            std::lock_guard lock(blocksMutex);
            if (stopped.load())
                ++callsAfterStop;
            blockThreads.push_back(QThread::currentThread());
            lastBlock = block;
            ++blockCount;
        };
    }
    ~CaptureServiceTest() override
    {
        service.reset();
        std::unique_lock lock(script->mutex);
        script->stuck = false;
        script->changed.notify_all();
        // Every source is closed, also one whose read was stuck at stop.
        EXPECT_TRUE(script->changed.wait_for(lock, std::chrono::seconds(5),
                                             [&] { return script->alive == 0; }));
    }

    int blocks()
    {
        std::lock_guard lock(blocksMutex);
        return blockCount;
    }

    std::shared_ptr<Script> script;
    std::unique_ptr<AudioCaptureService> service;
    Subscription levels;
    std::vector<QThread *> levelThreads;
    std::vector<float> levelValues;

    std::mutex blocksMutex;
    std::vector<QThread *> blockThreads;
    AudioBlock lastBlock;
    int blockCount = 0;
    std::atomic<bool> stopped{false};
    int callsAfterStop = 0;
};

TEST_F(CaptureServiceTest, BlocksOnTheCaptureThreadLevelsOnTheMainThread)
{
    script->channels = 2;
    ASSERT_TRUE(service->startCapture());
    EXPECT_TRUE(service->isCapturing());
    // A block's level is posted before the block is handed on, so a level can
    // arrive before its block is counted: wait for both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return levelValues.size() >= 4 && blocks() >= 4; }, 5000))
        << "four blocks captured and their levels published; " << blocks() << " blocks, "
        << levelValues.size() << " levels";

    service->stopCapture();
    stopped = true;
    // stopCapture writes 0 itself, at once.
    EXPECT_EQ(service->amplitudePublisher().value(), 0.0f);
    EXPECT_EQ(levelValues.back(), 0.0f);
    EXPECT_FALSE(service->isCapturing());

    {
        std::lock_guard lock(blocksMutex);
        EXPECT_EQ(lastBlock.frameLength, AudioCaptureService::kBlockFrames);
        EXPECT_EQ(lastBlock.channels, 2);
        EXPECT_EQ(lastBlock.stride, 2);
        EXPECT_EQ(lastBlock.sampleRate, 44100.0);
        for (QThread *t : blockThreads)
            EXPECT_NE(t, QCoreApplication::instance()->thread());
    }
    for (QThread *t : levelThreads)
        EXPECT_EQ(t, QCoreApplication::instance()->thread());
    // Levels metered from channel 0 (0.1 → 0.5 over the first half of the frames).
    const float expected = AudioCaptureService::calculateAmplitude(
        steady(AudioCaptureService::kBlockFrames, 2, 0.1f).data(),
        AudioCaptureService::kBlockFrames, 2);
    EXPECT_NEAR(levelValues[1], expected, 1e-5f);

    // Levels posted before the stop may still arrive, but never another block.
    QTest::qWait(50);
    std::lock_guard lock(blocksMutex);
    EXPECT_EQ(callsAfterStop, 0);
}

TEST_F(CaptureServiceTest, StopWithoutAnyBlockStillPublishesZero)
{
    service->stopCapture();
    EXPECT_EQ(levelValues, (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(CaptureServiceTest, FailedStartPassesTheMessageAndTheNextStartWorks)
{
    script->openFailures = {QStringLiteral("Aucun micro disponible")};
    const Outcome failed = service->startCapture();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.failure().message, QStringLiteral("Aucun micro disponible"));
    EXPECT_FALSE(service->isCapturing());
    EXPECT_EQ(levelValues, std::vector<float>{0.0f}) << "a failed start publishes nothing";

    // The caller does not call stopCapture after a failure; the next start must work.
    ASSERT_TRUE(service->startCapture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return blocks() > 0; }, 5000)) << "a block captured";
    service->stopCapture();
}

TEST_F(CaptureServiceTest, StartWhileRunningReplacesTheOldSession)
{
    ASSERT_TRUE(service->startCapture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return blocks() > 0; }, 5000)) << "a block captured";
    ASSERT_TRUE(service->startCapture());
    {
        std::lock_guard lock(script->mutex);
        EXPECT_EQ(script->opened, 2);
        EXPECT_EQ(script->alive, 1) << "the first session's source is closed";
    }
    const int before = blocks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return blocks() > before; }, 5000))
        << "a block from the new session";
    service->stopCapture();
}

TEST_F(CaptureServiceTest, SourceEndingBySelfEndsTheCaptureCleanly)
{
    test::RecordingLog log;
    script->blocksBeforeEnd = 3;
    ASSERT_TRUE(service->startCapture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service->isCapturing(); }, 5000))
        << "the capture ended with its source";
    EXPECT_EQ(blocks(), 3);
    (void)QTest::qWaitFor([&] { return service->amplitudePublisher().value() == 0.0f; }, 5000);
    EXPECT_EQ(service->amplitudePublisher().value(), 0.0f);
    EXPECT_TRUE(log.contains(
        QStringLiteral("Audio: ERREUR capture interrompue : le micro de test s'est tu")));
    {
        std::lock_guard lock(script->mutex);
        EXPECT_EQ(script->alive, 0);
    }
    // The session's end is still called by the state machine; it is harmless.
    service->stopCapture();
    script->blocksBeforeEnd = -1;
    ASSERT_TRUE(service->startCapture());
    service->stopCapture();
}

TEST_F(CaptureServiceTest, StopReturnsEvenWhenAReadNeverReturns)
{
    ASSERT_TRUE(service->startCapture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return blocks() > 0; }, 5000)) << "a block captured";
    {
        std::lock_guard lock(script->mutex);
        script->stuck = true;
    }
    service->stopCapture();
    stopped = true;
    EXPECT_EQ(service->amplitudePublisher().value(), 0.0f);
    // A new session works while the old thread is still stuck in its read.
    {
        std::lock_guard lock(script->mutex);
        script->stuck = false;
        script->changed.notify_all();
    }
    stopped = false;
    ASSERT_TRUE(service->startCapture());
    const int before = blocks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return blocks() > before; }, 5000))
        << "a block from the new session";
    service->stopCapture();
}

TEST_F(CaptureServiceTest, DestroyingTheServiceWhileCapturingIsSafe)
{
    ASSERT_TRUE(service->startCapture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return blocks() > 2; }, 5000)) << "three blocks captured";
    service.reset();
    stopped = true;
    // Levels posted before destruction are dropped, not delivered to a dead service.
    QTest::qWait(20);
    std::lock_guard lock(blocksMutex);
    EXPECT_EQ(callsAfterStop, 0);
}

} // namespace
} // namespace vesper
