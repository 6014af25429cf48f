// End of take → text for long takes: takes of speech with pauses (3.5 s of a
// voiced tone, 0.6 s of quiet, again and again), fed to the provider at the
// speed of speech (or `--speed` times faster) as the capture would, so the
// parts cut at the pauses are transcribed while the take goes on. Each round
// runs every engine and take length in turn; prints every run, then the
// medians and each length's ratio to the shortest.
//
// What is left to do at the release is mostly the last stretch of speech, so
// a take is laid out from its end: every length ends on the same stretch (the
// user releases after the last sentence), and each round tries the endings of
// kEndings in turn. Laid out from the start instead, the lengths would end at
// different points of a stretch and the figures would compare those points,
// not the lengths.
//
//   bench_parts [--rounds R] [--lengths 5,30,60] [--engines whisper,parakeet]
//               [--speed S] [--whisper PATH] [--parakeet PATH]
//
// The models have generated weights of the real shapes: the figures are the
// engines' cost on this machine, not their accuracy.
#include "benchsupport.h"
#include "speech/engines/whisperprovider.h"
#include "speech/speechengines.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <vector>

using namespace vesper;
using vesper::bench::median;

namespace {

constexpr int kRate = 16000;
constexpr int kBlock = kRate / 10; // 100 ms, fed every 100 ms / speed
constexpr double kSpeechSeconds = 3.5;
constexpr double kPauseSeconds = 0.6;
constexpr std::chrono::minutes kTakeLimit{15};
/// Seconds of speech after the last pause of a take.
constexpr double kEndings[] = {1.0, 2.0, 3.5};

/// `seconds` of speech-like sound with pauses, ending on `ending` seconds of
/// sound after the last pause.
std::vector<float> takeSamples(double seconds, double ending)
{
    const auto total = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> samples(total, 0.0f);
    const double period = kSpeechSeconds + kPauseSeconds;
    for (std::size_t i = 0; i < total; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double beforeEnd = seconds - t;
        if (beforeEnd <= ending || std::fmod(beforeEnd - ending, period) >= kPauseSeconds)
            samples[i] = bench::voicedSample(t);
    }
    return samples;
}

/// One take fed at `speed` times the capture's pace; seconds from its end to its text, or -1.
double take(SpeechProvider &provider, const std::vector<float> &samples, double speed)
{
    const bench::TakeFeed feed{kBlock, std::chrono::milliseconds(static_cast<int>(100.0 / speed))};
    return bench::endOfTakeToText(provider, samples, feed, kTakeLimit);
}

int fail(const char *message)
{
    std::fprintf(stderr, "bench_parts: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 1;
    double speed = 1.0;
    QStringList lengths{QStringLiteral("5"), QStringLiteral("30"), QStringLiteral("60")};
    QStringList engines{QStringLiteral("whisper"), QStringLiteral("parakeet")};
    QString whisperPath = QStringLiteral(VESPER_TEST_MODEL_DIR "/ggml-small-text.bin");
    QString parakeetPath = QStringLiteral(VESPER_TEST_MODEL_DIR "/parakeet-0.6b-text.bin");
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rounds" && hasValue)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--speed" && hasValue)
            speed = std::max(0.1, std::atof(argv[++i]));
        else if (arg == "--lengths" && hasValue)
            lengths = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(','));
        else if (arg == "--engines" && hasValue)
            engines = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(','));
        else if (arg == "--whisper" && hasValue)
            whisperPath = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--parakeet" && hasValue)
            parakeetPath = QString::fromLocal8Bit(argv[++i]);
        else
            return fail("usage: bench_parts [--rounds R] [--lengths 5,30,60] [--engines "
                        "whisper,parakeet] [--speed S] [--whisper PATH] [--parakeet PATH]");
    }
    std::map<QString, std::unique_ptr<SpeechProvider>> providers;
    for (const QString &engine : engines) {
        const QString &path = engine == QLatin1String("whisper") ? whisperPath : parakeetPath;
        if (!QFileInfo::exists(path))
            return fail("build the models first: cmake --build build --target vesper_bench_model "
                        "vesper_bench_parakeet_model");
        const SpeechEngineInfo *info = speechEngineNamed(engine);
        if (!info)
            return fail("unknown engine (whisper or parakeet)");
        std::unique_ptr<SpeechProvider> provider = info->withModel(path);
        if (!provider->isLoaded())
            return fail("a model did not load");
        providers[engine] = std::move(provider);
    }

    // A first take sets each engine up (first-use allocations): not counted.
    for (const QString &engine : engines)
        take(*providers[engine], takeSamples(2.0, 2.0), 4.0);

    std::printf("takes of %.1f s sound / %.1f s quiet, fed at %.1fx, %d threads, %d rounds\n",
                kSpeechSeconds, kPauseSeconds, speed, WhisperProvider::inferenceThreads(), rounds);
    std::printf("round  engine    take s  ending s  end of take→text s\n");
    std::map<std::pair<QString, int>, std::vector<double>> runs;
    for (int r = 0; r < rounds; ++r) {
        for (const double ending : kEndings) {
            for (const QString &length : lengths) {
                const std::vector<float> samples = takeSamples(length.toDouble(), ending);
                for (const QString &engine : engines) {
                    const double endToText = take(*providers[engine], samples, speed);
                    if (endToText < 0)
                        return fail("no result");
                    runs[{engine, length.toInt()}].push_back(endToText);
                    std::printf("%5d  %-8s  %6d  %8.1f  %18.2f\n", r + 1, qPrintable(engine),
                                length.toInt(), ending, endToText);
                    std::fflush(stdout);
                }
            }
        }
    }
    std::printf("\nmedians, end of take → text:\n");
    for (const QString &engine : engines) {
        const double first = median(runs[{engine, lengths.first().toInt()}]);
        for (const QString &length : lengths) {
            const double m = median(runs[{engine, length.toInt()}]);
            std::printf("  %-8s %3d s take: %6.2f s (%.2fx the %s s take)\n", qPrintable(engine),
                        length.toInt(), m, first > 0 ? m / first : 0.0,
                        qPrintable(lengths.first()));
        }
    }
    return 0;
}
