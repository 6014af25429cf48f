#include "speech/cputopology.h"
#include "speech/engines/whisperprovider.h"
#include "support/recordinglog.h"
#include "whisper_testutil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

#include <atomic>
#include <thread>

using namespace vesper;
using vesper::test::RecordingLog;
using vesper::test::SineSource;
using vesper::test::testModel;
using vesper::test::waitUntil;

namespace {

/// Every result the provider publishes, with the thread it was published on.
class ResultRecorder
{
public:
    explicit ResultRecorder(WhisperProvider &provider)
        : m_subscription(provider.resultPublisher().subscribe(
              [this](const std::optional<TranscriptionResult> &r) {
                  if (r)
                      finals.push_back(*r);
                  onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
              }))
    {
        finals.clear(); // drop the current value delivered on subscription
    }

    /// Waits for the pending inference and the hop to the main thread.
    bool waitForResults(std::size_t count)
    {
        return waitUntil([&] { return finals.size() >= count; });
    }

    std::vector<TranscriptionResult> finals;
    bool onMainThread = true;

private:
    Subscription m_subscription;
};

void feed(WhisperProvider &provider, SineSource &source, int blocks, int frames = 1024)
{
    for (int i = 0; i < blocks; ++i)
        provider.processAudioBuffer(source.next(frames));
}

// Feeds from a separate thread, as the capture thread does.
void feedFromCaptureThread(WhisperProvider &provider, double rate, int channels, int blocks)
{
    std::thread capture([&] {
        SineSource source(rate, channels, 220.0);
        feed(provider, source, blocks);
    });
    capture.join();
}

TEST(WhisperProviderTest, FrenchPromptIsExact)
{
    const QString prompt = QString::fromUtf8(WhisperProvider::kFrenchPrompt);
    EXPECT_EQ(prompt.size(), 214);
    EXPECT_EQ(std::strlen(WhisperProvider::kFrenchPrompt), 221u);
    EXPECT_GE(WhisperProvider::inferenceThreads(), 1);
    EXPECT_LE(WhisperProvider::inferenceThreads(),
              std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
}

TEST(WhisperProviderTest, SegmentsAreJoinedWithoutSeparatorAndTrimmed)
{
    struct Case {
        std::vector<const char *> segments;
        const char *expected;
    };
    const Case cases[] = {
        {{" Bonjour", " à tous."}, "Bonjour à tous."},
        {{nullptr, " Salut\n", nullptr}, "Salut"},
        {{"\n  ", "\t"}, ""},
        {{}, ""},
        {{"un", "deux"}, "undeux"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WhisperProvider::joinSegments(c.segments), QString::fromUtf8(c.expected));
}

TEST(WhisperProviderTest, WithoutAnyModelNothingIsLoadedAndSessionsFail)
{
    RecordingLog log;
    QTemporaryDir install;
    WhisperProvider provider(install.path() + QStringLiteral("/bin"));
    EXPECT_FALSE(provider.isLoaded());
    EXPECT_TRUE(log.contains(QStringLiteral("ERREUR Whisper: Aucun modèle trouvé")));

    SineSource source(48000, 1, 440.0);
    feed(provider, source, 10);
    EXPECT_EQ(provider.bufferedSampleCount(), 0u);

    const Outcome outcome = provider.startTranscription(QStringLiteral("fr"));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.failure().error, VesperError::ModelMissing);
}

// The shipped models: installed share folder ("bundle") before the build
// tree's folders ("Resources"), "ggml-small" before "ggml-base".
TEST(WhisperProviderTest, EmbeddedModelSearchOrder)
{
    struct Case {
        QStringList files; // relative to the install prefix
        QString expectedLine;
    };
    const Case cases[] = {
        {{"share/vesper/models/ggml-small.bin", "Resources/ggml-small.bin"},
         "Whisper: Chargement modèle ggml-small depuis bundle"},
        {{"Resources/ggml-small.bin", "share/vesper/models/ggml-base.bin"},
         "Whisper: Chargement modèle ggml-small depuis Resources"},
        {{"models/ggml-small.bin", "Resources/ggml-base.bin"},
         "Whisper: Chargement modèle ggml-small depuis Resources"},
        {{"share/vesper/models/ggml-base.bin", "Resources/ggml-base.bin"},
         "Whisper: Chargement modèle ggml-base depuis bundle"},
        {{"models/ggml-base.bin"}, "Whisper: Chargement modèle ggml-base depuis Resources"},
    };
    for (const Case &c : cases) {
        QTemporaryDir prefix;
        QDir(prefix.path()).mkpath(QStringLiteral("bin"));
        for (const QString &file : c.files) {
            const QString path = prefix.path() + QLatin1Char('/') + file;
            QDir().mkpath(QFileInfo(path).path());
            ASSERT_TRUE(QFile::link(testModel("silent"), path));
        }
        RecordingLog log;
        WhisperProvider provider(prefix.path() + QStringLiteral("/bin"));
        EXPECT_TRUE(provider.isLoaded()) << c.files.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(log.contains(c.expectedLine))
            << log.lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(
            log.contains(QStringLiteral("Whisper: Modèle chargé ✓ (CPU + Flash Attention)")));

        const auto found = provider.embeddedModelPath(QFileInfo(c.files.first()).fileName());
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, QDir::cleanPath(prefix.path() + QLatin1Char('/') + c.files.first()));
        EXPECT_FALSE(provider.embeddedModelPath(QStringLiteral("ggml-medium.bin")));
        EXPECT_FALSE(provider.embeddedModelPath(QStringLiteral("../bin")));
    }
}

class LoadedProviderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        provider = WhisperProvider::withModel(testModel("text"));
        ASSERT_TRUE(provider->isLoaded());
    }
    std::unique_ptr<WhisperProvider> provider;
    RecordingLog log;
};

// The whole road: a session opened on the main thread, blocks from the
// capture thread, the end of the session, one final result on the main thread.
TEST_F(LoadedProviderTest, TranscribesASessionAndPublishesOnceOnTheMainThread)
{
    ResultRecorder results(*provider);
    ASSERT_TRUE(provider->startTranscription(QStringLiteral("en-US")).ok());
    feedFromCaptureThread(*provider, 48000, 2, 70); // 71 680 frames → 23 893 samples
    provider->stopTranscription();
    ASSERT_TRUE(results.waitForResults(1));
    provider->waitForInference();
    QCoreApplication::processEvents();

    ASSERT_EQ(results.finals.size(), 1u);
    EXPECT_TRUE(results.onMainThread);
    EXPECT_EQ(results.finals[0].text, QStringLiteral("Bonjour à tous."));
    EXPECT_TRUE(results.finals[0].isFinal);
    EXPECT_EQ(results.finals[0].confidence, 1.0f);

    const QStringList lines = log.lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Whisper: Session démarrée (langue: en-US)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Whisper: Converter créé 48000Hz → 16000Hz")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Whisper: Fin capture — 23893 samples (1.5s)")))
        << lines.join(QLatin1Char('\n')).toStdString();
    const QRegularExpression done(
        QStringLiteral("^Whisper: \\[\\d+\\.\\d\\ds\\] \"Bonjour à tous\\.\"$"));
    EXPECT_EQ(lines.filter(done).size(), 1);
}

// 1600 samples (0.1 s) or fewer are too short and never reach whisper.cpp;
// 1601 are handed to it (16 kHz input passes the resampler one for one).
// whisper.cpp itself finds no words in a tenth of a second: an empty final
// text, but with the confidence of a completed run.
TEST_F(LoadedProviderTest, TooShortRuleIsAtSixteenHundredSamples)
{
    struct Case {
        int frames;
        bool tooShort;
    };
    for (const Case &c : {Case{0, true}, Case{1600, true}, Case{1601, false}}) {
        log.clear();
        ResultRecorder results(*provider);
        ASSERT_TRUE(provider->startTranscription(QStringLiteral("fr")).ok());
        SineSource source(16000, 1, 440.0);
        for (int left = c.frames; left > 0; left -= 1024)
            provider->processAudioBuffer(source.next(std::min(left, 1024)));
        provider->stopTranscription();
        ASSERT_TRUE(results.waitForResults(1)) << c.frames;
        EXPECT_TRUE(results.finals[0].isFinal);
        EXPECT_EQ(results.finals[0].text, QString()) << c.frames;
        EXPECT_EQ(results.finals[0].confidence, c.tooShort ? 0.0f : 1.0f) << c.frames;
        EXPECT_EQ(log.contains(QStringLiteral("Whisper: Audio trop court, ignoré")), c.tooShort);
        EXPECT_EQ(log.lines().filter(QStringLiteral("Whisper: [")).size(), c.tooShort ? 0 : 1);
        const QString end = QStringLiteral("Whisper: Fin capture — %1 samples (%2s)")
                                .arg(c.frames)
                                .arg(QString::asprintf("%.1f", c.frames / 16000.0));
        EXPECT_TRUE(log.contains(end)) << log.lines().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(LoadedProviderTest, SwitchingToABadFileKeepsTheLoadedModel)
{
    QTemporaryDir dir;
    const QString garbage = dir.path() + QStringLiteral("/ggml-medium.bin");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();

    for (const QString &bad : {garbage, dir.path() + QStringLiteral("/missing.bin")}) {
        log.clear();
        EXPECT_FALSE(provider->switchModel(bad));
        EXPECT_TRUE(provider->isLoaded());
        EXPECT_TRUE(log.contains(QStringLiteral("Whisper: Changement de modèle → ") + bad));
        EXPECT_TRUE(log.contains(QStringLiteral("ERREUR Whisper: Échec chargement modèle")));
    }

    // The previous model still transcribes.
    ResultRecorder results(*provider);
    ASSERT_TRUE(provider->startTranscription(QStringLiteral("fr")).ok());
    SineSource source(48000, 1, 440.0);
    feed(*provider, source, 50);
    provider->stopTranscription();
    ASSERT_TRUE(results.waitForResults(1));
    EXPECT_EQ(results.finals[0].text, QStringLiteral("Bonjour à tous."));
}

// A switch while an inference runs: the running one finishes on the model it
// started with, the next session uses the new one.
TEST_F(LoadedProviderTest, SwitchDuringInferenceKeepsTheRunningModelAlive)
{
    ResultRecorder results(*provider);
    ASSERT_TRUE(provider->startTranscription(QStringLiteral("fr")).ok());
    SineSource source(48000, 1, 440.0);
    feed(*provider, source, 50);
    provider->stopTranscription();
    ASSERT_TRUE(provider->switchModel(testModel("silent")));
    ASSERT_TRUE(results.waitForResults(1));
    EXPECT_EQ(results.finals[0].text, QStringLiteral("Bonjour à tous."));

    ASSERT_TRUE(provider->startTranscription(QStringLiteral("fr")).ok());
    feed(*provider, source, 50);
    provider->stopTranscription();
    ASSERT_TRUE(results.waitForResults(2));
    EXPECT_EQ(results.finals[1].text, QString());
    EXPECT_EQ(results.finals[1].confidence, 1.0f);
}

TEST_F(LoadedProviderTest, ResetDuringASessionEmptiesTheBufferAndClearsTheResult)
{
    provider->resultPublisher().set(TranscriptionResult{QStringLiteral("ancien"), true, 1.0f});
    ASSERT_TRUE(provider->startTranscription(QStringLiteral("fr")).ok());
    SineSource source(48000, 1, 440.0);
    feed(*provider, source, 20);
    EXPECT_GT(provider->bufferedSampleCount(), 0u);
    provider->reset();
    EXPECT_EQ(provider->bufferedSampleCount(), 0u);
    EXPECT_FALSE(provider->resultPublisher().value().has_value());

    ResultRecorder results(*provider);
    provider->stopTranscription();
    ASSERT_TRUE(results.waitForResults(1));
    EXPECT_TRUE(log.contains(QStringLiteral("Whisper: Fin capture — 0 samples (0.0s)")));
    EXPECT_EQ(results.finals[0].confidence, 0.0f);
}

// A forced cancel while the recording is being transcribed (stop, then
// reset): the transcription under way publishes nothing, so it cannot become
// the text of a later session; the next session publishes its own.
TEST_F(LoadedProviderTest, ResetAfterStopDropsTheTranscriptionUnderWay)
{
    ResultRecorder results(*provider);
    SineSource source(48000, 1, 440.0);
    for (const int frames : {50, 1}) { // an inference, then the too-short path
        ASSERT_TRUE(provider->startTranscription(QStringLiteral("fr")).ok());
        feed(*provider, source, frames);
        provider->stopTranscription();
        provider->reset();
        provider->waitForInference();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(results.finals.empty()) << frames;
        EXPECT_FALSE(provider->resultPublisher().value().has_value());
    }

    ASSERT_TRUE(provider->startTranscription(QStringLiteral("fr")).ok());
    feed(*provider, source, 50);
    provider->stopTranscription();
    ASSERT_TRUE(results.waitForResults(1));
    EXPECT_EQ(results.finals[0].text, QStringLiteral("Bonjour à tous."));
}

// The capture thread keeps delivering while the main thread opens, ends and
// resets sessions: the buffer and the resampler are handed over consistently
// (run under ThreadSanitizer to see it).
TEST_F(LoadedProviderTest, CaptureThreadRacesSessionChanges)
{
    std::atomic<bool> running{true};
    std::thread capture([&] {
        SineSource source(44100, 2, 300.0);
        while (running.load())
            provider->processAudioBuffer(source.next(1024));
    });
    ResultRecorder results(*provider);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(provider->startTranscription(QStringLiteral("fr")).ok());
        QThread::usleep(200);
        if (i % 10 == 9)
            provider->stopTranscription();
        else
            provider->reset();
    }
    running.store(false);
    capture.join();
    provider->waitForInference();
    EXPECT_TRUE(waitUntil([&] { return results.finals.size() == 2; }));
}

/// One take of the sine on `provider`, its final result awaited.
TranscriptionResult dictate(WhisperProvider &provider, int blocks = 30)
{
    ResultRecorder results(provider);
    EXPECT_TRUE(provider.startTranscription(QStringLiteral("fr-FR")).ok());
    SineSource source(48000, 1, 440.0);
    feed(provider, source, blocks);
    provider.stopTranscription();
    EXPECT_TRUE(results.waitForResults(1));
    return results.finals.empty() ? TranscriptionResult{} : results.finals[0];
}

// Whisper's state is made when a take starts, serves the takes that follow
// while they come within the keep-alive, and is freed once it is over; the
// next take makes a new one. A take ended at once (while its state is being
// made) waits for it.
TEST_F(LoadedProviderTest, TheStateLivesFromATakeUntilTheKeepAliveIsOver)
{
    const QString made = QStringLiteral("Whisper: Mémoire de calcul prête");
    const QString freed = QStringLiteral("Whisper: Mémoire de calcul libérée");
    EXPECT_EQ(log.lines().filter(made).size(), 0) << "none at load";

    EXPECT_EQ(dictate(*provider, 6).text, QStringLiteral("Bonjour à tous."));
    EXPECT_EQ(dictate(*provider).text, QStringLiteral("Bonjour à tous."));
    provider->waitForInference();
    QCoreApplication::processEvents();
    EXPECT_EQ(log.lines().filter(made).size(), 1)
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.lines().filter(freed).size(), 0);
    const QStringList lines = log.lines();
    const auto firstOf = [&lines](const QString &prefix) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const QString &l) { return l.startsWith(prefix); }) -
               lines.begin();
    };
    const auto madeAt = firstOf(made);
    const auto firstText = firstOf(QStringLiteral("Whisper: ["));
    EXPECT_LT(madeAt, firstText) << "the first take waited for its state";

    provider->setStateKeepAlive(std::chrono::milliseconds(50));
    EXPECT_EQ(dictate(*provider).text, QStringLiteral("Bonjour à tous."));
    ASSERT_TRUE(waitUntil([&] { return log.contains(freed); }));
    EXPECT_EQ(log.lines().filter(made).size(), 1);

    EXPECT_EQ(dictate(*provider).text, QStringLiteral("Bonjour à tous."));
    EXPECT_EQ(log.lines().filter(made).size(), 2);
}

// A switch while the old model holds a state: the new model makes its own for
// the next take, and its keep-alive frees that one.
TEST_F(LoadedProviderTest, ASwitchWhileAStateExistsGivesTheNextTakeItsOwn)
{
    const QString made = QStringLiteral("Whisper: Mémoire de calcul prête");
    EXPECT_EQ(dictate(*provider).text, QStringLiteral("Bonjour à tous."));
    ASSERT_TRUE(provider->switchModel(testModel("silent")));
    provider->setStateKeepAlive(std::chrono::milliseconds(50));
    const TranscriptionResult silent = dictate(*provider);
    EXPECT_EQ(silent.text, QString());
    EXPECT_EQ(silent.confidence, 1.0f);
    EXPECT_EQ(log.lines().filter(made).size(), 2);
    EXPECT_TRUE(waitUntil(
        [&] { return log.contains(QStringLiteral("Whisper: Mémoire de calcul libérée")); }));
}

TEST_F(LoadedProviderTest, SilentModelPublishesAnEmptyFinalText)
{
    ASSERT_TRUE(provider->switchModel(testModel("silent")));
    ResultRecorder results(*provider);
    ASSERT_TRUE(provider->startTranscription(QStringLiteral("fr")).ok());
    feedFromCaptureThread(*provider, 44100, 1, 60);
    provider->stopTranscription();
    ASSERT_TRUE(results.waitForResults(1));
    EXPECT_EQ(results.finals[0].text, QString());
    EXPECT_EQ(results.finals[0].confidence, 1.0f);
    EXPECT_TRUE(log.contains(QStringLiteral("Whisper: Converter créé 44100Hz → 16000Hz")));
}

} // namespace

// The stored language decides what Whisper decodes; only French gets the
// French prompt.
TEST_F(LoadedProviderTest, TheSessionLanguageReachesTheInference)
{
    const std::tuple<const char *, const char *, bool> cases[] = {
        {"fr-FR", "fr", true},
        {"en-US", "en", false},
        {"pt-BR", "pt", false},
    };
    for (const auto &[code, whisper, french] : cases) {
        SCOPED_TRACE(code);
        ResultRecorder results(*provider);
        ASSERT_TRUE(provider->startTranscription(QString::fromLatin1(code)).ok());
        SineSource source(48000, 1, 440.0);
        feed(*provider, source, 30);
        provider->stopTranscription();
        ASSERT_TRUE(results.waitForResults(1));
        const InferenceOutcome outcome = provider->lastOutcome();
        EXPECT_EQ(outcome.language, QString::fromLatin1(whisper));
        EXPECT_EQ(outcome.prompt,
                  french ? QString::fromUtf8(WhisperProvider::kFrenchPrompt) : QString());
        EXPECT_TRUE(log.contains(QStringLiteral("Whisper: Session démarrée (langue: ") +
                                 QString::fromLatin1(code) + QLatin1Char(')')));
    }
}

// The vocabulary's words follow the French prompt (or stand alone in another
// language) in the prompt whisper receives; when they are more than the
// model's prompt budget, the first of the list (the most recent) are kept.
TEST_F(LoadedProviderTest, TheUserWordsReachThePrompt)
{
    QStringList many;
    for (int i = 0; i < 60; ++i)
        many.append(QStringLiteral("Mot%1").arg(i, 3, 10, QLatin1Char('0')));
    const QString french = QString::fromUtf8(WhisperProvider::kFrenchPrompt);
    struct Case {
        const char *language;
        QStringList terms;
        QString expected; // empty: checked below
    } const cases[] = {
        {"fr-FR",
         {QStringLiteral("Kubernetes"), QStringLiteral("Dr Lefèvre")},
         french + QStringLiteral(" Kubernetes, Dr Lefèvre.")},
        {"en-US", {QStringLiteral("ChatGPT")}, QStringLiteral("ChatGPT.")},
        {"fr-FR", {}, french},
        {"en-US", many, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        provider->setPromptTerms(c.terms);
        ResultRecorder results(*provider);
        ASSERT_TRUE(provider->startTranscription(QString::fromLatin1(c.language)).ok());
        SineSource source(48000, 1, 440.0);
        feed(*provider, source, 30);
        provider->stopTranscription();
        ASSERT_TRUE(results.waitForResults(1));
        const QString prompt = provider->lastOutcome().prompt;
        if (!c.expected.isEmpty()) {
            EXPECT_EQ(prompt, c.expected);
            continue;
        }
        // Over budget: a leading part of the list, the most recent first.
        ASSERT_TRUE(prompt.endsWith(QLatin1Char('.')));
        const QStringList kept = prompt.chopped(1).split(QStringLiteral(", "));
        EXPECT_GT(kept.size(), 3);
        EXPECT_LT(kept.size(), many.size());
        EXPECT_EQ(kept, many.mid(0, kept.size()));
    }
    provider->setPromptTerms({});
}

// A background switch: the old model serves until the new one is ready; a
// file that does not load keeps the old one; the latest of two requests wins.
TEST_F(LoadedProviderTest, BackgroundSwitchKeepsServingAndTheLatestRequestWins)
{
    QTemporaryDir dir;
    const QString garbage = dir.path() + QStringLiteral("/junk.bin");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();

    std::vector<bool> answers;
    provider->switchModelInBackground(garbage, [&](bool ok) { answers.push_back(ok); });
    EXPECT_TRUE(provider->isSwitchingModel());
    ASSERT_TRUE(vesper::test::waitUntil([&] { return answers.size() == 1; }, 30000));
    EXPECT_FALSE(answers[0]);
    EXPECT_TRUE(provider->isLoaded());
    EXPECT_TRUE(log.contains(QStringLiteral("Whisper: Modèle précédent conservé")));

    answers.clear();
    provider->switchModelInBackground(testModel("silent"), [&](bool ok) { answers.push_back(ok); });
    provider->switchModelInBackground(testModel("text"), [&](bool ok) { answers.push_back(ok); });
    ASSERT_TRUE(vesper::test::waitUntil([&] { return answers.size() == 2; }, 30000));
    EXPECT_EQ(answers, (std::vector<bool>{false, true})) << "the first request was overtaken";
    EXPECT_FALSE(provider->isSwitchingModel());

    ResultRecorder results(*provider);
    ASSERT_TRUE(provider->startTranscription(QStringLiteral("fr-FR")).ok());
    SineSource source(48000, 1, 440.0);
    feed(*provider, source, 30);
    provider->stopTranscription();
    ASSERT_TRUE(results.waitForResults(1));
    EXPECT_EQ(results.finals[0].text, QStringLiteral("Bonjour à tous.")) << "the text model won";
}

TEST(CpuTopology, HyperThreadsOfOneCoreCountOnce)
{
    struct Case {
        std::vector<LogicalCpu> cpus;
        int cores;
    };
    const Case cases[] = {
        {{}, 1},
        {{{0, 0}}, 1},
        {{{0, 0}, {0, 1}}, 2},
        {{{0, 0}, {0, 1}, {0, 0}, {0, 1}}, 2}, // two threads per core
        {{{0, 0}, {1, 0}}, 2},                 // same core id, two sockets
        {{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}, {0, 1}, {0, 2}, {0, 3}}, 4},
    };
    for (const Case &c : cases)
        EXPECT_EQ(countPhysicalCores(c.cpus), c.cores);
    const int available = availablePhysicalCores();
    EXPECT_GE(available, 1);
    EXPECT_LE(available, std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
}
