// The Parakeet engine through the real provider, with a generated model that
// decodes "Bonjour à tous." whatever it hears.
#include "speech/modelfilecheck.h"
#include "speech/engines/parakeetprovider.h"
#include "speech/engines/whisperprovider.h"
#include "support/recordinglog.h"
#include "whisper_testutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <thread>

using namespace vesper;
using vesper::test::RecordingLog;
using vesper::test::SineSource;
using vesper::test::waitUntil;

namespace {

QString parakeetModel()
{
    return QStringLiteral(VESPER_TEST_MODEL_DIR "/parakeet-tiny-text.bin");
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ParakeetProviderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        provider = ParakeetProvider::withModel(parakeetModel());
        ASSERT_TRUE(provider->isLoaded());
        subscription = provider->resultPublisher().subscribe(
            [this](const std::optional<TranscriptionResult> &r) {
                if (r)
                    finals.push_back(*r);
                onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
            });
    }

    RecordingLog log;
    std::unique_ptr<ParakeetProvider> provider;
    std::vector<TranscriptionResult> finals;
    bool onMainThread = true;
    Subscription subscription;
};

// Load, a take fed from a capture thread at 48 kHz stereo, one final result
// on the main thread.
TEST_F(ParakeetProviderTest, TranscribesATakeAndPublishesOnceOnTheMainThread)
{
    EXPECT_TRUE(log.contains(QStringLiteral("Parakeet: Modèle chargé ✓")));
    ASSERT_TRUE(provider->startTranscription(QStringLiteral("fr-FR")).ok());
    std::thread capture([&] {
        SineSource source(48000, 2, 220.0);
        for (int i = 0; i < 70; ++i)
            provider->processAudioBuffer(source.next(1024));
    });
    capture.join();
    provider->stopTranscription();
    ASSERT_TRUE(waitUntil([&] { return !finals.empty(); }));
    provider->waitForInference();
    QCoreApplication::processEvents();

    ASSERT_EQ(finals.size(), 1u);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(finals[0].text, QStringLiteral("Bonjour à tous."));
    EXPECT_TRUE(finals[0].isFinal);
    EXPECT_EQ(finals[0].confidence, 1.0f);
    const QStringList lines = log.lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Parakeet: Session démarrée (langue: fr-FR)")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Parakeet: Fin capture — 23893 samples (1.5s)")))
        << lines.join(QLatin1Char('\n')).toStdString();
    const QRegularExpression done(
        QStringLiteral("^Parakeet: \\[\\d+\\.\\d\\ds\\] \"Bonjour à tous\\.\"$"));
    EXPECT_EQ(lines.filter(done).size(), 1);
    // Its state, as Whisper's, is made for the take and kept for the next.
    EXPECT_EQ(lines.filter(QStringLiteral("Parakeet: Mémoire de calcul prête")).size(), 1);
}

// The language guard: Parakeet's text in another language than the setting's
// is heard again by Whisper when a Whisper model is on the machine, and that
// text is delivered; without one, Parakeet's text is delivered and the
// mismatch logged. Text in the setting's language is not checked twice. A
// long take cut into parts is judged on its joined text and heard again whole.
TEST(ParakeetLanguageGuard, AWrongLanguageIsTranscribedAgainWithWhisper)
{
    const QString english = QStringLiteral(VESPER_TEST_MODEL_DIR "/parakeet-tiny-english.bin");
    const QString whisperFile = QStringLiteral(VESPER_TEST_MODEL_DIR "/ggml-tiny-text.bin");
    const QString rerun =
        QStringLiteral("Parakeet: Langue « en » au lieu de « fr » — nouvelle transcription avec "
                       "Whisper");
    const QString kept = QStringLiteral("Parakeet: Langue « en » au lieu de « fr » — aucun modèle "
                                        "Whisper sur la machine, texte de Parakeet gardé");
    struct Case {
        QString model;
        const char *language;
        bool whisperOnTheMachine;
        QString expected;
        QString logLine; // empty: neither guard line
        bool parted = false;
    } const cases[] = {
        {english, "fr-FR", true, QStringLiteral("Bonjour à tous."), rerun},
        {english, "fr-FR", true, QStringLiteral("Bonjour à tous."), rerun, true},
        {english, "fr-FR", false, QStringLiteral("Hello everyone, this is the test."), kept},
        {english, "en-US", true, QStringLiteral("Hello everyone, this is the test."), {}},
        {parakeetModel(), "fr-FR", true, QStringLiteral("Bonjour à tous."), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model.toStdString() + " " + c.language + (c.parted ? " parted" : ""));
        RecordingLog log;
        auto provider = ParakeetProvider::withModel(c.model);
        ASSERT_TRUE(provider->isLoaded());
        int whisperLoads = 0;
        provider->setLanguageGuard([&]() -> std::shared_ptr<SpeechModel> {
            ++whisperLoads;
            return c.whisperOnTheMachine ? WhisperProvider::loadModelFile(whisperFile) : nullptr;
        });
        std::vector<TranscriptionResult> finals;
        const Subscription subscription = provider->resultPublisher().subscribe(
            [&finals](const std::optional<TranscriptionResult> &r) {
                if (r)
                    finals.push_back(*r);
            });
        finals.clear();
        ASSERT_TRUE(provider->startTranscription(QString::fromLatin1(c.language)).ok());
        SineSource source(16000, 1, 220.0);
        if (c.parted) {
            // Three stretches of 3.5 s with pauses of 0.6 s, the event loop
            // running between blocks as between two captured blocks.
            for (int stretch = 0; stretch < 3; ++stretch) {
                for (int i = 0; i < 41; ++i) {
                    AudioBlock block = source.next(1600);
                    if (i >= 35)
                        std::fill(block.samples.begin(), block.samples.end(), 0.0f);
                    provider->processAudioBuffer(block);
                    QCoreApplication::processEvents();
                }
            }
        } else {
            for (int i = 0; i < 30; ++i)
                provider->processAudioBuffer(source.next(1024));
        }
        provider->stopTranscription();
        ASSERT_TRUE(waitUntil([&] { return !finals.empty(); }));
        EXPECT_EQ(finals[0].text, c.expected);
        EXPECT_EQ(!log.lines().filter(QStringLiteral("Parakeet: Partie ")).isEmpty(), c.parted);
        EXPECT_EQ(log.contains(rerun), c.logLine == rerun);
        EXPECT_EQ(log.contains(kept), c.logLine == kept);
        EXPECT_EQ(whisperLoads, c.logLine.isEmpty() ? 0 : 1);
        if (c.logLine == rerun) {
            EXPECT_EQ(log.lines().filter(QStringLiteral("Whisper: [")).size(), 1);
        }
    }
}

// The same short-take rule as Whisper: 1600 samples or fewer never reach the
// engine and give an empty result of no confidence.
TEST_F(ParakeetProviderTest, TooShortRuleIsAtSixteenHundredSamples)
{
    for (const auto &[frames, tooShort] : {std::pair{1600, true}, std::pair{1601, false}}) {
        finals.clear();
        log.clear();
        ASSERT_TRUE(provider->startTranscription(QStringLiteral("fr")).ok());
        SineSource source(16000, 1, 440.0);
        for (int left = frames; left > 0; left -= 1024)
            provider->processAudioBuffer(source.next(std::min(left, 1024)));
        provider->stopTranscription();
        ASSERT_TRUE(waitUntil([&] { return !finals.empty(); })) << frames;
        EXPECT_EQ(finals[0].confidence, tooShort ? 0.0f : 1.0f) << frames;
        EXPECT_EQ(finals[0].text, tooShort ? QString() : QStringLiteral("Bonjour à tous."));
        EXPECT_EQ(log.contains(QStringLiteral("Parakeet: Audio trop court, ignoré")), tooShort);
    }
}

// Damaged files are refused before the library sees them (it stops the
// process on some): the check names the fault and nothing is loaded.
TEST(ParakeetModelCheck, DamagedFilesAreRefusedBeforeTheLibrarySeesThem)
{
    RecordingLog log;
    const QByteArray good = readAll(parakeetModel());
    ASSERT_FALSE(good.isEmpty());
    EXPECT_EQ(parakeetModelDataProblem(good.constData(), std::size_t(good.size())), std::nullopt);

    auto withInt = [&good](int index, qint32 value) {
        QByteArray bytes = good;
        std::memcpy(bytes.data() + 4 + 4 * index, &value, sizeof value);
        return bytes;
    };
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"cut in the header", good.left(30)},
        {"cut in the weights", good.left(good.size() / 2)},
        {"one byte short", good.left(good.size() - 1)},
        {"one byte too many", good + QByteArray(1, '\0')},
        {"three prediction layers", withInt(12, 3)},
        {"another subsampling", withInt(8, 4)},
        {"an even convolution kernel", withInt(10, 4)},
        {"a vocabulary larger than its list", withInt(0, 33)},
        {"a Whisper model", readAll(vesper::test::testModel("text"))},
        {"nothing", QByteArray()},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(parakeetModelDataProblem(c.bytes.constData(), std::size_t(c.bytes.size())),
                  std::nullopt);
        const QString path = dir.filePath(QStringLiteral("model.bin"));
        QFile::remove(path);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        out.close();
        log.clear();
        EXPECT_FALSE(ParakeetProvider::withModel(path)->isLoaded());
        EXPECT_EQ(log.lines().filter(QStringLiteral("ERREUR Parakeet: Modèle invalide (")).size(),
                  1);
    }
    // Neither engine takes the other's files.
    EXPECT_NE(whisperModelDataProblem(good.constData(), std::size_t(good.size())), std::nullopt);
}

} // namespace
