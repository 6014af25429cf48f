/*
 * Runs real synthesised speech through the Sphinx speech provider and its command-line
 * transcriber. A "hello world" WAV is made once with espeak-ng, optionally re-encoded by sox into
 * another format, read back with sphinxwav::read and fed to the provider in blocks of
 * sphinxwav::kBlockFrames. ResultLog subscribes to the provider's result publisher, recording
 * every publication under a mutex and noting whether any arrived off the main thread. Each session
 * runs startTranscription, then processAudioBuffer calls, then stopTranscription, after which the
 * tests wait for the final result; reset discards a session.
 */
#include "speech/engines/sphinxspeechprovider.h"
#include "cli/sphinxtranscribe.h"

#include "support/recordinglog.h"
#include "support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>

using namespace vesper;

namespace {

// Bounds each wait for a final result in ResultLog::waitForFinal, in milliseconds.
constexpr int kResultTimeoutMs = 60000; // generous: the model loads on first use

// mkpath also succeeds when the directory already exists, so every helper can call this without
// checking first.
QString tempPath(const QString &name)
{
    const QString dir = test::testHome() + QStringLiteral("/speech");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// A timeout, a crash or a nonzero exit records a non-fatal gtest failure carrying the tool's
// standard error and returns false, so a caller that needs the output can ASSERT on the result.
bool runTool(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

/// "hello world" spoken by espeak-ng (22 050 Hz mono 16-bit), made once.
QString helloWorldWav()
{
    // The function-local static runs the lambda once per process, so every test shares one
    // generated file; the path is returned even if espeak-ng failed, and that failure then shows
    // up when the file is read.
    static const QString path = [] {
        const QString p = tempPath(QStringLiteral("hello.wav"));
        runTool(QStringLiteral("espeak-ng"),
                {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("hello world"),
                 QStringLiteral("-w"), p});
        return p;
    }();
    return path;
}

/// Records every publication of a provider, and the thread it came on.
struct ResultLog {
    // Members initialise in declaration order, so mutex and results exist before the callback
    // capturing this can run; subscription is declared last and so destroyed first, ending
    // callbacks before the vector goes away.
    explicit ResultLog(SphinxSpeechProvider &provider)
        : subscription(provider.resultPublisher().subscribe(
              [this](const std::optional<TranscriptionResult> &result) {
                  std::lock_guard lock(mutex);
                  results.push_back(result);
                  if (QThread::currentThread() != QCoreApplication::instance()->thread())
                      offMainThread = true;
              }))
    {
    }
    // Returns a copy taken under the lock, so callers can iterate while the provider keeps
    // appending.
    std::vector<std::optional<TranscriptionResult>> snapshot()
    {
        std::lock_guard lock(mutex);
        return results;
    }
    // Returns the first publication flagged final; empty publications are skipped.
    std::optional<TranscriptionResult> finalResult()
    {
        for (const auto &r : snapshot())
            if (r && r->isFinal)
                return r;
        return std::nullopt;
    }
    bool waitForFinal()
    {
        // qWaitFor keeps processing Qt events while polling, so results delivered through the main
        // event loop can arrive during the wait; false after kResultTimeoutMs.
        return QTest::qWaitFor([this] { return finalResult().has_value(); }, kResultTimeoutMs);
    }

    std::mutex mutex;
    std::vector<std::optional<TranscriptionResult>> results;
    bool offMainThread = false;
    Subscription subscription;
};

/// Feeds `audio` in capture-sized blocks, as the capture thread would.
void stream(SphinxSpeechProvider &provider, const AudioBlock &audio, int fromFrame = 0,
            int toFrame = -1)
{
    // A negative end means the whole of audio; with N frames and blocks of B, the last block
    // carries N mod B frames, or B when N divides evenly.
    if (toFrame < 0)
        toFrame = audio.frameLength;
    AudioBlock block;
    block.sampleRate = audio.sampleRate;
    block.channels = audio.channels;
    block.stride = audio.stride;
    for (int first = fromFrame; first < toFrame; first += sphinxwav::kBlockFrames) {
        block.frameLength = std::min(sphinxwav::kBlockFrames, toFrame - first);
        // Offsets are frames times stride, so all interleaved channels of a frame are copied
        // together; the ptrdiff_t casts keep the product signed before it moves the iterator.
        const auto begin = audio.samples.begin() + std::ptrdiff_t(first) * audio.stride;
        block.samples.assign(begin, begin + std::ptrdiff_t(block.frameLength) * audio.stride);
        provider.processAudioBuffer(block);
    }
}

// A failed read is a non-fatal failure that yields an empty block, so callers check frameLength
// before using it.
AudioBlock readWav(const QString &path)
{
    QString error;
    auto audio = sphinxwav::read(path, &error);
    EXPECT_TRUE(audio.has_value()) << error.toStdString();
    return audio.value_or(AudioBlock{});
}

} // namespace

// Real speech through the real recogniser, from the file formats a capture or a
// recording may deliver: each must be mixed down and resampled to 16 kHz.
class SphinxRecognition : public ::testing::TestWithParam<QStringList>
{
};

TEST_P(SphinxRecognition, HelloWorldStreamedGivesPartialsThenFinalOnMainThread)
{
    QString wav = helloWorldWav();
    // An empty parameter keeps espeak-ng's file; otherwise the sox options joined by underscores
    // name the converted file, e.g. "-e_floating-point_-b_32_-r_48000_-c_2.wav", one per format.
    if (!GetParam().isEmpty()) {
        const QString converted =
            tempPath(GetParam().join(QLatin1Char('_')) + QStringLiteral(".wav"));
        ASSERT_TRUE(
            runTool(QStringLiteral("sox"), QStringList{wav} + GetParam() + QStringList{converted}));
        wav = converted;
    }
    const AudioBlock audio = readWav(wav);
    ASSERT_GT(audio.frameLength, 0);

    SphinxSpeechProvider provider;
    ResultLog log(provider);
    ASSERT_TRUE(provider.startTranscription(QStringLiteral("en-US")).ok());
    stream(provider, audio);
    provider.stopTranscription();
    // The final arrives after stopTranscription returns, hence the wait.
    ASSERT_TRUE(log.waitForFinal());

    const auto final = log.finalResult();
    EXPECT_TRUE(final->text.contains(QStringLiteral("hello"))) << final->text.toStdString();
    EXPECT_GT(final->confidence, 0.0f);
    EXPECT_LE(final->confidence, 1.0f);

    const auto results = log.snapshot();
    ASSERT_FALSE(results.front().has_value()); // the value at subscription
    int partials = 0;
    // Index 0 is skipped: it is the value delivered on subscription, checked above.
    for (std::size_t i = 1; i < results.size(); ++i) {
        if (results[i] && !results[i]->isFinal) {
            ++partials;
            EXPECT_FALSE(results[i]->text.isEmpty());
        }
    }
    EXPECT_GE(partials, 1) << "streaming should publish partial results before the final";
    // Exactly one final, and it is the last publication.
    EXPECT_TRUE(results.back() && results.back()->isFinal);
    EXPECT_EQ(std::count_if(results.begin(), results.end(),
                            [](const auto &r) { return r && r->isFinal; }),
              1);
    // Every publication must have come on the main thread, including the final.
    EXPECT_FALSE(log.offMainThread);
}

INSTANTIATE_TEST_SUITE_P(Formats, SphinxRecognition,
                         ::testing::Values(
                             // espeak-ng's own output: 22 050 Hz mono 16-bit
                             QStringList{},
                             // a typical sound-card format: 48 kHz stereo 32-bit float
                             QStringList{QStringLiteral("-e"), QStringLiteral("floating-point"),
                                         QStringLiteral("-b"), QStringLiteral("32"),
                                         QStringLiteral("-r"), QStringLiteral("48000"),
                                         QStringLiteral("-c"), QStringLiteral("2")}));

// The table shows a case-insensitive match that accepts '-' or '_' as separator, while a bare
// "en", a trailing space or any path-like text finds no recogniser.
TEST(SphinxSpeechProvider, LanguageChoosesTheRecogniser)
{
    struct Case {
        const char *language;
        bool available;
    };
    const Case cases[] = {
        {"en-US", true},  {"en_US", true},   {"EN-us", true},           {"fr-FR", false},
        {"de-DE", false}, {"", false},       {"../model/en-us", false}, {"en-us/../en-us", false},
        {"en", false},    {"en-US ", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SphinxSpeechProvider::hasRecognizer(QString::fromUtf8(c.language)), c.available)
            << c.language;
}

TEST(SphinxSpeechProvider, LanguageWithoutRecogniserPublishesNothing)
{
    const AudioBlock audio = readWav(helloWorldWav());
    test::RecordingLog lines;

    // The English session beside it gives the time a recognition takes.
    SphinxSpeechProvider english;
    ResultLog englishLog(english);
    SphinxSpeechProvider french;
    ResultLog frenchLog(french);

    ASSERT_TRUE(english.startTranscription(QStringLiteral("en-US")).ok());
    EXPECT_TRUE(french.startTranscription(QStringLiteral("fr-FR")).ok()); // never fails
    stream(english, audio);
    stream(french, audio);
    english.stopTranscription();
    french.stopTranscription();
    ASSERT_TRUE(englishLog.waitForFinal());
    // Lets any French publications still queued on the event loop be delivered before they are
    // checked.
    QCoreApplication::processEvents();

    // Every French publication, the subscription value included, must be empty.
    for (const auto &r : frenchLog.snapshot())
        EXPECT_FALSE(r.has_value()) << r->text.toStdString();
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Speech: Aucun modèle de reconnaissance pour la langue fr-FR")));
}

TEST(SphinxSpeechProvider, ResetDropsTheSessionAndItsPendingResults)
{
    const AudioBlock audio = readWav(helloWorldWav());
    SphinxSpeechProvider provider;
    ResultLog log(provider);

    // A session that was told to stop, then reset before its final could arrive.
    ASSERT_TRUE(provider.startTranscription(QStringLiteral("en-US")).ok());
    stream(provider, audio);
    provider.stopTranscription();
    // The reset comes straight after stop, so the English final is still pending and must be
    // dropped rather than published.
    provider.reset();
    EXPECT_FALSE(provider.resultPublisher().value().has_value());
    // Publications from here on belong to the post-reset period checked below.
    const std::size_t afterReset = log.snapshot().size();
    // Audio after a reset belongs to no session.
    stream(provider, audio);

    // A new session of silence: its (empty) final is the only result after the reset.
    ASSERT_TRUE(provider.startTranscription(QStringLiteral("en-US")).ok());
    // One second of zeros already at 16 kHz mono.
    AudioBlock silence;
    silence.sampleRate = 16000;
    silence.channels = 1;
    silence.stride = 1;
    silence.frameLength = 16000;
    silence.samples.assign(16000, 0.0f);
    stream(provider, silence);
    provider.stopTranscription();
    ASSERT_TRUE(log.waitForFinal());
    QCoreApplication::processEvents();

    const auto results = log.snapshot();
    for (std::size_t i = afterReset; i < results.size(); ++i) {
        if (results[i]) {
            EXPECT_FALSE(results[i]->text.contains(QStringLiteral("hello")))
                << "result of the reset session leaked: " << results[i]->text.toStdString();
        }
    }
    const auto final = log.finalResult();
    // A session that heard only silence still ends with a final, with empty text and zero
    // confidence.
    EXPECT_TRUE(final->text.isEmpty()) << final->text.toStdString();
    EXPECT_EQ(final->confidence, 0.0f);
}

TEST(SphinxSpeechProvider, StopWithoutSessionAndBadBlocksAreHarmless)
{
    SphinxSpeechProvider provider;
    ResultLog log(provider);
    provider.stopTranscription(); // no session
    ASSERT_TRUE(provider.startTranscription(QStringLiteral("en-US")).ok());
    AudioBlock bad;
    bad.sampleRate = 48000;
    bad.channels = 2;
    bad.stride = 2;
    bad.frameLength = 1024;
    // 1024 frames at stride 2 need 2048 samples; only 100 are given.
    bad.samples.assign(100, 0.5f); // fewer samples than it claims
    provider.processAudioBuffer(bad);
    bad.samples.assign(2048, 0.0f);
    // A NaN sample rate with a correctly sized buffer.
    bad.sampleRate = std::nan("");
    provider.processAudioBuffer(bad);
    bad.sampleRate = 48000;
    bad.stride = 1; // narrower than its channels
    provider.processAudioBuffer(bad);
    provider.stopTranscription();
    ASSERT_TRUE(log.waitForFinal());
    // After the three malformed blocks the session still ends normally with an empty final.
    EXPECT_TRUE(log.finalResult()->text.isEmpty());
}

TEST(SphinxTranscribe, PrintsTheRecognisedTextOrFailsClearly)
{
    ::testing::internal::CaptureStdout();
    // Exit code 0 with the transcript on standard output; failures return 1 and explain themselves
    // on standard error.
    const int rc = transcribeWithSphinx(helloWorldWav());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("hello"), std::string::npos) << out;

    ::testing::internal::CaptureStderr();
    // Both failing calls share one stderr capture, so each message is searched in the combined
    // text.
    EXPECT_EQ(transcribeWithSphinx(tempPath(QStringLiteral("absent.wav"))), 1);
    EXPECT_EQ(transcribeWithSphinx(helloWorldWav(), QStringLiteral("fr-FR")), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
    EXPECT_NE(err.find("no speech recogniser installed for fr-FR"), std::string::npos) << err;
}
