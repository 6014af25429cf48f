// Capture from a real PulseAudio server started by the test, whose default
// source is a virtual microphone fed with French speech from espeak-ng.
#include "audio/audiocaptureservice.h"
#include "audio/pulsesource.h"

#include "support/pulseserver.h"
#include "support/recordinglog.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QThread>

#include <chrono>
#include <cmath>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vesper {
namespace {

using test::PulseServer;

/// Collects what a capture delivers: channel 0 of every block, formats, levels.
class Recorder
{
public:
    // The block callback copies each block's format, appends its channel 0 frame by frame, and
    // tracks the shortest and longest block. It takes the same mutex that the accessors below
    // take.
    explicit Recorder(AudioCaptureService &service)
    {
        service.onBufferCaptured = [this](const AudioBlock &block) {
            std::lock_guard lock(m_mutex);
            ++m_blocks;
            m_last = block;
            // Only the format fields (rate, channels, stride, frameLength) are kept, so lastFormat
            // carries no copy of the audio.
            m_last.samples.clear();
            // sample(f, 0) picks the first channel even when blocks are interleaved stereo, so
            // channel0 grows by one value per frame.
            for (int f = 0; f < block.frameLength; ++f)
                m_channel0.push_back(block.sample(f, 0));
            m_minFrames = std::min(m_minFrames, block.frameLength);
            m_maxFrames = std::max(m_maxFrames, block.frameLength);
        };
        // The level subscription is held as a member so that it lives as long as the Recorder.
        m_levelSub = service.amplitudePublisher().subscribe(
            [this](const float &v) { m_levels.push_back(v); });
    }

    int blocks() const
    {
        std::lock_guard lock(m_mutex);
        return m_blocks;
    }
    std::vector<float> channel0() const
    {
        std::lock_guard lock(m_mutex);
        return m_channel0;
    }
    AudioBlock lastFormat() const
    {
        std::lock_guard lock(m_mutex);
        return m_last;
    }
    std::pair<int, int> frameRange() const
    {
        std::lock_guard lock(m_mutex);
        return {m_minFrames, m_maxFrames};
    }
    const std::vector<float> &levels() const { return m_levels; }

private:
    mutable std::mutex m_mutex;
    int m_blocks = 0;
    AudioBlock m_last;
    std::vector<float> m_channel0;
    // The minimum starts at 1<<30, so the first block's length always replaces it. With no block
    // at all, frameRange returns {1<<30, 0}.
    int m_minFrames = 1 << 30;
    int m_maxFrames = 0;
    std::vector<float> m_levels;
    Subscription m_levelSub;
};

class PulseCaptureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!PulseServer::isAvailable())
            GTEST_SKIP() << "PulseAudio tools are not installed";
    }
};

// Computes normalised correlation over `length` samples taken from each vector's start offset. A
// result of 1 means the same shape up to a positive gain. For a = {1, 2} and b = {2, 4}: ab = 10,
// aa = 5, bb = 20, and 10 / sqrt(100) = 1. If either window is silent, the result is 0. Callers
// keep both ranges inside their vectors, because the indexing is unchecked.
double correlation(const std::vector<float> &a, std::size_t aStart, const std::vector<float> &b,
                   std::size_t bStart, std::size_t length)
{
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const double x = a[aStart + i];
        const double y = b[bStart + i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return (aa > 0 && bb > 0) ? ab / std::sqrt(aa * bb) : 0.0;
}

// Returns the index of the first sample louder than the threshold, or v.size() when no sample is.
// The test rejects that value with ASSERT_LT.
std::size_t onset(const std::vector<float> &v, float threshold)
{
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (std::fabs(v[i]) > threshold)
            return i;
    }
    return v.size();
}

TEST_F(PulseCaptureTest, FrenchSpeechIsCapturedFromTheDefaultSource)
{
    constexpr int kRate = 48000;
    const QString wavPath = test::testHome() + QStringLiteral("/dictee.wav");
    QString error;
    ASSERT_TRUE(test::makeFrenchSpeechWav(
        QStringLiteral("Bonjour, ceci est un essai de dictée en français."), wavPath, kRate,
        &error))
        << error.toStdString();
    const auto wav = test::readWav(wavPath);
    ASSERT_TRUE(wav.has_value());
    ASSERT_EQ(wav->sampleRate, kRate);
    const std::vector<float> &reference = wav->mono;

    PulseServer pulse;
    ASSERT_TRUE(pulse.start()) << pulse.errorString().toStdString();
    pulse.useInThisProcess();

    AudioCaptureService service;
    Recorder recorder(service);
    // The clock starts before startCapture so that the expected frame count covers the whole
    // session.
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = service.startCapture();
    ASSERT_TRUE(outcome) << outcome.failure().message.toStdString();
    // A first block before playback means the stream is already running, so the speech onset falls
    // inside the capture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.blocks() > 0; }, 5000)) << "a block captured";

    ASSERT_TRUE(pulse.playWav(wavPath)) << pulse.errorString().toStdString();
    ASSERT_TRUE(pulse.waitForPlayback());
    // A few more blocks so the end of the speech is in.
    const int afterPlayback = recorder.blocks();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.blocks() >= afterPlayback + 10; }, 5000))
        << "ten blocks after the playback";
    service.stopCapture();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(service.amplitudePublisher().value(), 0.0f);

    // The source's own format, in blocks of 1024 frames.
    const AudioBlock format = recorder.lastFormat();
    EXPECT_EQ(format.sampleRate, kRate);
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.stride, 1);
    // Minimum and maximum both being 1024 means every block held exactly 1024 frames.
    EXPECT_EQ(recorder.frameRange(), std::make_pair(1024, 1024));

    // About as many frames as the time the capture ran.
    const std::vector<float> captured = recorder.channel0();
    // For example, a 3 s run at 48000 Hz expects 144000 frames. The captured count must exceed
    // 115200 to allow for startup latency, and stay below 151200 + 1024 = 152224 to allow one
    // extra block.
    const double expectedFrames = seconds * kRate;
    EXPECT_GT(static_cast<double>(captured.size()), expectedFrames * 0.8) << seconds << " s";
    EXPECT_LT(static_cast<double>(captured.size()), expectedFrames * 1.05 + 1024);
    // Capture began before playback and ran on after it, so it must be longer than the WAV.
    EXPECT_GT(captured.size(), reference.size());

    // The level rose while it spoke.
    const float loudest = *std::max_element(recorder.levels().begin(), recorder.levels().end());
    EXPECT_GT(loudest, 0.2f);

    // The captured audio is the WAV: align on the speech onset, refine, correlate.
    const std::size_t refOnset = onset(reference, 0.02f);
    const std::size_t capOnset = onset(captured, 0.02f);
    ASSERT_LT(refOnset, reference.size());
    ASSERT_LT(capOnset, captured.size());
    const std::size_t speech = reference.size() - refOnset;
    // The comparison window is half a second (24000 frames), or the whole speech if that is
    // shorter.
    const std::size_t window = std::min<std::size_t>(speech, kRate / 2);
    long best = 0;
    double bestCorr = -1;
    // Shifts of ±2400 frames are ±50 ms at 48 kHz. Starts that would read outside the capture are
    // skipped.
    for (long shift = -2400; shift <= 2400; ++shift) {
        const long start = static_cast<long>(capOnset) + shift;
        if (start < 0 || static_cast<std::size_t>(start) + window > captured.size())
            continue;
        const double c =
            correlation(reference, refOnset, captured, static_cast<std::size_t>(start), window);
        if (c > bestCorr) {
            bestCorr = c;
            best = start;
        }
    }
    // The overlap is the rest of the speech, or what is left of the capture after the best start,
    // whichever is shorter. A capture that stops early shrinks it below 95 % of the speech.
    const std::size_t overlap = std::min(speech, captured.size() - static_cast<std::size_t>(best));
    const double whole =
        correlation(reference, refOnset, captured, static_cast<std::size_t>(best), overlap);
    EXPECT_GT(whole, 0.95) << "captured audio does not match the WAV";
    EXPECT_GT(overlap, speech * 95 / 100) << "the end of the speech is missing";
}

TEST_F(PulseCaptureTest, FollowsTheSourceRateAndChannels)
{
    PulseServer pulse;
    PulseServer::Options options;
    options.rate = 44100;
    options.channels = 2;
    // The source runs at 44100 Hz stereo. The blocks must carry that format, with stride 2 for
    // interleaved frames, and not a converted one.
    ASSERT_TRUE(pulse.start(options)) << pulse.errorString().toStdString();
    pulse.useInThisProcess();

    AudioCaptureService service;
    Recorder recorder(service);
    ASSERT_TRUE(service.startCapture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.blocks() >= 3; }, 5000))
        << "three blocks captured";
    service.stopCapture();
    const AudioBlock format = recorder.lastFormat();
    EXPECT_EQ(format.sampleRate, 44100.0);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.stride, 2);
    EXPECT_EQ(format.frameLength, 1024);
}

TEST_F(PulseCaptureTest, MissingServerFailsClearlyThenWorksOnceTheServerIsUp)
{
    PulseServer pulse;
    // Nothing listens at this address yet.
    const QByteArray nowhere = "unix:" + QFile::encodeName(test::testHome()) + "/no-server/native";
    ::setenv("PULSE_SERVER", nowhere.constData(), 1);

    AudioCaptureService service;
    Recorder recorder(service);
    const Outcome failed = service.startCapture();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.failure().message.startsWith(
        QStringLiteral("Aucun serveur de son (PulseAudio ou PipeWire) n'est joignable")))
        << failed.failure().message.toStdString();
    EXPECT_FALSE(service.isCapturing());

    // The same service that failed is started again here, so a failed start must leave it usable.
    ASSERT_TRUE(pulse.start()) << pulse.errorString().toStdString();
    pulse.useInThisProcess();
    const Outcome started = service.startCapture();
    ASSERT_TRUE(started) << started.failure().message.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.blocks() > 0; }, 5000)) << "a block captured";
    service.stopCapture();
    ::unsetenv("PULSE_SERVER");
}

TEST_F(PulseCaptureTest, ServerThatNeverAnswersFailsAfterTheTimeout)
{
    // A socket that accepts connections (in the kernel's backlog) but never speaks.
    const QByteArray path = QFile::encodeName(test::testHome()) + "/mute.sock";
    // The socket is bound and listening but never accepted. Connections complete in the kernel
    // backlog of 4, the client gets no reply, and only the 300 ms timeout ends the attempt.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room in sun_path for its terminating zero. addr was zero-initialised, so
    // the byte after the memcpy is already 0.
    ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ::setenv("PULSE_SERVER", ("unix:" + path).constData(), 1);

    // The factory supplies a PulseSource with a 300 ms timeout, and the failure message reports
    // that same figure.
    AudioCaptureService service(
        [] { return std::make_unique<PulseSource>(std::chrono::milliseconds(300)); });
    const Outcome failed = service.startCapture();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.failure().message,
              QStringLiteral("Le serveur de son ne répond pas (après 300 ms)"));
    ::close(fd);
    ::unsetenv("PULSE_SERVER");
}

TEST_F(PulseCaptureTest, SourceRemovedMidSessionEndsTheCaptureCleanly)
{
    test::RecordingLog log;
    PulseServer pulse;
    ASSERT_TRUE(pulse.start()) << pulse.errorString().toStdString();
    pulse.useInThisProcess();

    AudioCaptureService service;
    Recorder recorder(service);
    ASSERT_TRUE(service.startCapture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.blocks() >= 3; }, 5000))
        << "three blocks captured";

    // Removing the microphone ends the capture on its own, and the log names the microphone by its
    // description.
    ASSERT_TRUE(pulse.removeSource()) << pulse.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isCapturing(); }, 5000))
        << "the capture ended";
    const int blocksAtEnd = recorder.blocks();
    (void)QTest::qWaitFor([&] { return service.amplitudePublisher().value() == 0.0f; }, 5000);
    EXPECT_EQ(service.amplitudePublisher().value(), 0.0f);
    EXPECT_TRUE(log.contains(QStringLiteral("Audio: ERREUR capture interrompue : "
                                            "Le micro « %1 » a disparu")
                                 .arg(QString::fromLatin1(PulseServer::kSourceDescription))))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    service.stopCapture();
    // No block may arrive after the capture ended.
    EXPECT_EQ(recorder.blocks(), blocksAtEnd);

    // Only the sink's monitor is left: that is not a microphone.
    const Outcome noMic = service.startCapture();
    ASSERT_FALSE(noMic);
    EXPECT_TRUE(noMic.failure().message.startsWith(QStringLiteral("Aucun micro disponible")))
        << noMic.failure().message.toStdString();

    // The microphone is added back, and the same service starts again. New blocks are counted
    // beyond blocksAtEnd.
    ASSERT_TRUE(pulse.addSource()) << pulse.errorString().toStdString();
    ASSERT_TRUE(service.startCapture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.blocks() > blocksAtEnd; }, 5000))
        << "a block from the microphone added back";
    service.stopCapture();
}

TEST_F(PulseCaptureTest, ServerStoppingMidSessionEndsTheCaptureCleanly)
{
    test::RecordingLog log;
    PulseServer pulse;
    ASSERT_TRUE(pulse.start()) << pulse.errorString().toStdString();
    pulse.useInThisProcess();
    // The address is saved before stop, so that the later start can be pointed at the server that
    // is no longer running.
    const QByteArray address = pulse.serverAddress().toUtf8();

    AudioCaptureService service;
    Recorder recorder(service);
    ASSERT_TRUE(service.startCapture());
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.blocks() >= 3; }, 5000))
        << "three blocks captured";

    pulse.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isCapturing(); }, 5000))
        << "the capture ended";
    bool logged = false;
    for (const QString &line : log.lines())
        logged = logged || line.startsWith(QStringLiteral("Audio: ERREUR capture interrompue : "));
    EXPECT_TRUE(logged);
    service.stopCapture();

    ::setenv("PULSE_SERVER", address.constData(), 1);
    // The start points at a stopped server, so it must fail.
    const Outcome failed = service.startCapture();
    EXPECT_FALSE(failed);
    ::unsetenv("PULSE_SERVER");
}

} // namespace
} // namespace vesper
