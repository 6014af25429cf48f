// Takes without speech never reach Whisper; silence around speech is cut;
// a transcript that is only a silence phrase is dropped.
#include "speech/silencephrases.h"
#include "audio/voiceactivity.h"
#include "audio/wavfile.h"
#include "speech/engines/whisperprovider.h"
#include "support/recordinglog.h"
#include "whisper_testutil.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

using namespace vesper;
using vesper::test::RecordingLog;
using vesper::test::testModel;
using vesper::test::waitUntil;

namespace {

// espeak-ng's own rate: every take is fed at it, through the resampler.
constexpr int kRate = 22050;

std::size_t frames(double seconds)
{
    return static_cast<std::size_t>(seconds * kRate);
}

double amplitude(double dbfs)
{
    return std::pow(10.0, dbfs / 20.0);
}

/// Gaussian noise with an RMS level of `dbfs`.
std::vector<float> noise(double seconds, double dbfs, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, static_cast<float>(amplitude(dbfs)));
    std::vector<float> out(frames(seconds));
    for (float &s : out)
        s = normal(random);
    return out;
}

/// A cough: a burst of low-passed noise, sharp attack and 250 ms decay,
/// peaking far above the room.
std::vector<float> cough()
{
    std::vector<float> take = noise(0.6, -60.0);
    const std::vector<float> burst = noise(0.25, -6.0, 11);
    float lowPassed = 0.0f;
    for (std::size_t i = 0; i < burst.size(); ++i) {
        lowPassed += 0.3f * (burst[i] - lowPassed);
        const double t = static_cast<double>(i) / kRate;
        take.push_back(lowPassed *
                       static_cast<float>(std::min(1.0, t / 0.01) * std::exp(-t / 0.06)));
    }
    const std::vector<float> after = noise(0.6, -60.0, 13);
    take.insert(take.end(), after.begin(), after.end());
    return take;
}

/// What espeak-ng says for `text`, with its own leading and trailing
/// silence removed.
std::vector<float> spoken(const QString &text)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-v"), QStringLiteral("fr"), QStringLiteral("-w"), wav, text});
    if (!espeak.waitForFinished(30000) || espeak.exitCode() != 0)
        return {};
    const auto audio = readWavFile(wav);
    if (!audio || audio->channels != 1 || audio->sampleRate != kRate)
        return {};
    std::vector<float> s = audio->samples;
    const auto loud = [](float v) { return std::abs(v) > 0.01f; };
    const auto first = std::find_if(s.begin(), s.end(), loud);
    const auto last = std::find_if(s.rbegin(), s.rend(), loud).base();
    return first < last ? std::vector<float>(first, last) : std::vector<float>{};
}

std::vector<float> joined(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

struct Delivered {
    bool inferred = false;
    std::size_t samples = 0; ///< 16 kHz samples given to Whisper
    QString text;
    QStringList log;
};

/// One take through the provider, in capture-sized blocks.
Delivered transcribe(WhisperProvider &provider, const std::vector<float> &take)
{
    RecordingLog log;
    std::optional<TranscriptionResult> result;
    Subscription subscription = provider.resultPublisher().subscribe(
        [&](const std::optional<TranscriptionResult> &r) { result = r; });
    result.reset();
    provider.reset();
    result.reset();
    EXPECT_TRUE(provider.startTranscription(QStringLiteral("fr-FR")).ok());
    for (std::size_t at = 0; at < take.size(); at += 1024) {
        AudioBlock block;
        block.sampleRate = kRate;
        block.channels = 1;
        block.stride = 1;
        block.frameLength = static_cast<int>(std::min<std::size_t>(1024, take.size() - at));
        block.samples.assign(take.begin() + static_cast<std::ptrdiff_t>(at),
                             take.begin() + static_cast<std::ptrdiff_t>(at) + block.frameLength);
        provider.processAudioBuffer(block);
    }
    provider.stopTranscription();
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
    provider.waitForInference();
    Delivered out;
    out.log = log.lines();
    out.inferred = !out.log.filter(QStringLiteral("Whisper: [")).isEmpty();
    out.samples = out.inferred ? provider.lastOutcome().samples : 0;
    out.text = result ? result->text : QString();
    return out;
}

std::size_t at16k(std::size_t frames22k)
{
    return frames22k * 16000 / kRate;
}

TEST(SilenceTest, OnlyTakesWithSpeechReachWhisperAndTheirSilenceIsCut)
{
    const std::vector<float> speech = spoken(QStringLiteral("Bonjour, ceci est une dictée."));
    ASSERT_GT(speech.size(), frames(0.8)) << "espeak-ng gave no speech";

    struct Take {
        const char *name;
        std::vector<float> samples;
        bool reaches;
        std::size_t expectedSamples; ///< at 16 kHz; 0 when nothing reaches Whisper
    };
    const std::size_t kept = at16k(frames(0.3));
    const std::vector<Take> takes{
        {"silence (-70 dBFS, 3 s)", noise(3.0, -70.0), false, 0},
        {"room noise (-45 dBFS, 3 s)", noise(3.0, -45.0), false, 0},
        {"cough", cough(), false, 0},
        {"speech, 2 s of silence either side",
         joined({noise(2.0, -60.0), speech, noise(2.0, -60.0, 9)}), true,
         at16k(speech.size()) + 2 * kept},
        {"speech from the first 30 ms", joined({noise(0.03, -60.0), speech}), true,
         at16k(frames(0.03) + speech.size())},
    };

    auto provider = WhisperProvider::withModel(testModel("text"));
    ASSERT_TRUE(provider->isLoaded());
    std::printf("%-36s %10s %8s %10s  %s\n", "take", "samples", "whisper", "given", "delivered");
    for (const Take &take : takes) {
        const Delivered d = transcribe(*provider, take.samples);
        std::printf("%-36s %10zu %8s %10zu  \"%s\"\n", take.name, at16k(take.samples.size()),
                    d.inferred ? "yes" : "no", d.samples, qPrintable(d.text));
        const std::string log = d.log.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(d.inferred, take.reaches) << take.name << '\n' << log;
        EXPECT_EQ(d.text, take.reaches ? QStringLiteral("Bonjour à tous.") : QString())
            << take.name;
        if (take.reaches) {
            // Within two frames of the speech plus 300 ms either side.
            const double off = std::abs(static_cast<double>(d.samples) -
                                        static_cast<double>(take.expectedSamples));
            EXPECT_LE(off, 640.0) << take.name << " gave " << d.samples << '\n' << log;
        } else {
            EXPECT_EQ(d.log.filter(QStringLiteral("Whisper: Aucune voix détectée")).size(), 1)
                << take.name << '\n'
                << log;
        }
    }
}

TEST(SilenceTest, TheLogSaysWhatWasCut)
{
    const std::vector<float> speech = spoken(QStringLiteral("Une phrase."));
    ASSERT_FALSE(speech.empty());
    auto provider = WhisperProvider::withModel(testModel("text"));
    const Delivered d =
        transcribe(*provider, joined({noise(2.0, -60.0), speech, noise(1.0, -60.0)}));
    const QStringList cut = d.log.filter(QStringLiteral("Whisper: Silence coupé — "));
    ASSERT_EQ(cut.size(), 1) << d.log.join(QLatin1Char('\n')).toStdString();
    // 2 s and 1 s of room, 0.3 s of each kept: 1.7 s and 0.7 s cut (±1 frame).
    static const QRegularExpression pattern(
        QStringLiteral("^Whisper: Silence coupé — (1\\.[67]\\d) s au début, (0\\.[67]\\d) s à la "
                       "fin \\((\\d+) samples gardés sur (\\d+)\\)$"));
    const auto match = pattern.match(cut.first());
    ASSERT_TRUE(match.hasMatch()) << cut.first().toStdString();
    EXPECT_EQ(match.captured(3).toULongLong(), d.samples);
}

TEST(SilenceTest, ATranscriptThatIsOnlyASilencePhraseIsDropped)
{
    struct Case {
        const char *transcript;
        bool dropped;
    };
    const SilencePhrases &phrases = SilencePhrases::builtIn();
    for (const Case &c : {
             Case{"Sous-titres réalisés par la communauté d'Amara.org", true},
             Case{"  sous titres realises par la COMMUNAUTE d amara org ", true},
             Case{"Merci d'avoir regardé !", true},
             Case{"MERCI", true},
             Case{"Merci.", true},
             Case{"Thank you.", true},
             Case{"thanks for watching", true},
             Case{"[BLANK_AUDIO]", true},
             Case{"...", true},
             Case{"Merci pour le dossier, à demain.", false},
             Case{"Je voulais dire merci d'avoir regardé le rapport.", false},
             Case{"Thank you for the report.", false},
             Case{"Bonjour à tous.", false},
         }) {
        EXPECT_EQ(phrases.isSilencePhrase(QString::fromUtf8(c.transcript)), c.dropped)
            << c.transcript;
    }
}

// A model that hears "Merci." in anything: what it says of a spoken take is
// dropped, and the session ends with no text.
TEST(SilenceTest, TheProviderDropsASilencePhrase)
{
    const std::vector<float> speech = spoken(QStringLiteral("Euh."));
    ASSERT_FALSE(speech.empty());
    auto provider = WhisperProvider::withModel(testModel("thanks"));
    ASSERT_TRUE(provider->isLoaded());
    const Delivered d =
        transcribe(*provider, joined({noise(0.5, -60.0), speech, noise(0.5, -60.0)}));
    EXPECT_TRUE(d.inferred);
    EXPECT_EQ(d.text, QString());
    EXPECT_TRUE(d.log.contains(QStringLiteral("Whisper: Phrase de silence écartée : \"Merci.\"")))
        << d.log.join(QLatin1Char('\n')).toStdString();
}

} // namespace
