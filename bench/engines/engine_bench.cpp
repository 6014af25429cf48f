// One 5-second take through the Whisper provider (small-sized model) and the
// Parakeet provider (Parakeet TDT 0.6B-sized model), alternating, R rounds
// (default 3): each round times the whole hand-over, from the end of the
// take to the final result on the main thread, and the engine's own run.
// Prints every run, then the medians and the ratio.
//
//   bench_engines [--rounds R] [--whisper PATH] [--parakeet PATH] [--types f16,q8_0,q5_0]
//
// --types also makes quantized copies of both models (with the tree's own
// quantize programs, as `vesper quantize` does) and runs every engine and
// type in turn in each round; it prints each file's size and the memory its
// loaded model adds to this process (PSS), and the medians per type.
//
// The models have generated weights: the figures are the engines' cost on
// this machine, not their accuracy.
#include "benchsupport.h"
#include "speech/modelquantizer.h"
#include "speech/engines/parakeetprovider.h"
#include "speech/engines/whisperprovider.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

using namespace vesper;
using vesper::bench::median;
using vesper::bench::ownPssMb;

namespace {

constexpr double kTakeSeconds = 5.0;
// A take that has not given its result by then counts as failed.
constexpr std::chrono::minutes kTakeLimit{10};

/// One take: blocks of a voiced-like tone, then the time to the final result.
struct Run {
    double handOverSeconds = -1.0;
    double engineSeconds = -1.0;
};

Run take(SpeechProvider &provider)
{
    Run run;
    run.handOverSeconds =
        bench::endOfTakeToText(provider, bench::voicedSamples(kTakeSeconds), {}, kTakeLimit);
    if (run.handOverSeconds >= 0)
        run.engineSeconds = provider.lastOutcome().seconds;
    return run;
}

/// A quantized copy of `input` in `dir`, or "" when it could not be made.
QString quantizedCopy(const QString &input, const QString &type, const QTemporaryDir &dir)
{
    const QString output = dir.filePath(type + QLatin1Char('-') + QFileInfo(input).fileName());
    ModelQuantizer quantizer(QCoreApplication::applicationDirPath());
    QEventLoop loop;
    QString error = QStringLiteral("no end");
    QObject::connect(&quantizer, &ModelQuantizer::finished, [&](const QString &e) {
        error = e;
        loop.quit();
    });
    quantizer.start(input, output, type);
    if (quantizer.isRunning())
        loop.exec();
    return error.isEmpty() ? output : QString();
}

int compareTypes(int rounds, const QString &whisperPath, const QString &parakeetPath,
                 const QStringList &types);

int fail(const char *message)
{
    std::fprintf(stderr, "bench_engines: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 3;
    QStringList types;
    QString whisperPath = QStringLiteral(VESPER_TEST_MODEL_DIR "/ggml-small-text.bin");
    QString parakeetPath = QStringLiteral(VESPER_TEST_MODEL_DIR "/parakeet-0.6b-text.bin");
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--whisper" && i + 1 < argc)
            whisperPath = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--parakeet" && i + 1 < argc)
            parakeetPath = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--types" && i + 1 < argc)
            types = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(','));
        else
            return fail("usage: bench_engines [--rounds R] [--whisper PATH] [--parakeet PATH] "
                        "[--types f16,q8_0,q5_0]");
    }
    if (!QFileInfo::exists(whisperPath) || !QFileInfo::exists(parakeetPath))
        return fail("build the models first: cmake --build build --target vesper_bench_model "
                    "vesper_bench_parakeet_model");
    if (!types.isEmpty())
        return compareTypes(rounds, whisperPath, parakeetPath, types);

    auto whisper = WhisperProvider::withModel(whisperPath);
    auto parakeet = ParakeetProvider::withModel(parakeetPath);
    if (!whisper->isLoaded() || !parakeet->isLoaded())
        return fail("a model did not load");

    std::printf("%.0f s take, %d threads, %d rounds alternating\n", kTakeSeconds,
                WhisperProvider::inferenceThreads(), rounds);
    std::printf("round  engine    end of take→result s  engine run s\n");
    std::vector<double> whisperTotals, parakeetTotals, whisperRuns, parakeetRuns;
    for (int r = 0; r < rounds; ++r) {
        for (const bool isWhisper : {true, false}) {
            const Run run = take(isWhisper ? static_cast<SpeechProvider &>(*whisper) : *parakeet);
            if (run.handOverSeconds < 0)
                return fail("no result");
            (isWhisper ? whisperTotals : parakeetTotals).push_back(run.handOverSeconds);
            (isWhisper ? whisperRuns : parakeetRuns).push_back(run.engineSeconds);
            std::printf("%5d  %-8s  %20.2f  %12.2f\n", r + 1, isWhisper ? "whisper" : "parakeet",
                        run.handOverSeconds, run.engineSeconds);
            std::fflush(stdout);
        }
    }
    const double w = median(whisperTotals);
    const double p = median(parakeetTotals);
    std::printf("\nmedians, end of take → result: Whisper (small-sized) %.2f s, Parakeet "
                "(0.6B-sized) %.2f s, Whisper/Parakeet %.2f\n",
                w, p, p > 0 ? w / p : 0.0);
    std::printf("(engine runs: Whisper %.2f s, Parakeet %.2f s)\n", median(whisperRuns),
                median(parakeetRuns));
    return 0;
}

namespace {

int compareTypes(int rounds, const QString &whisperPath, const QString &parakeetPath,
                 const QStringList &types)
{
    QTemporaryDir dir;
    struct Entry {
        QString engine, type, path;
        std::unique_ptr<SpeechProvider> provider;
        double pssMb = 0.0;
        std::vector<double> totals, runs;
    };
    std::vector<Entry> entries;
    for (const bool isWhisper : {true, false}) {
        const QString original = isWhisper ? whisperPath : parakeetPath;
        for (const QString &type : types) {
            Entry e;
            e.engine = QString::fromLatin1(isWhisper ? "whisper" : "parakeet");
            e.type = type;
            e.path = type == QLatin1String("f16") ? original : quantizedCopy(original, type, dir);
            if (e.path.isEmpty())
                return fail("a quantized copy could not be made");
            entries.push_back(std::move(e));
        }
    }
    // Loaded one after the other: each one's PSS is what its loading added.
    for (Entry &e : entries) {
        const double before = ownPssMb();
        if (e.engine == QLatin1String("whisper"))
            e.provider = WhisperProvider::withModel(e.path);
        else
            e.provider = ParakeetProvider::withModel(e.path);
        if (!e.provider->isLoaded())
            return fail("a model did not load");
        e.pssMb = ownPssMb() - before;
    }
    std::printf("%.0f s take, %d threads, %d rounds alternating\n", kTakeSeconds,
                WhisperProvider::inferenceThreads(), rounds);
    std::printf("round  engine    type   end of take→result s  engine run s\n");
    for (int r = 0; r < rounds; ++r) {
        for (Entry &e : entries) {
            const Run run = take(*e.provider);
            if (run.handOverSeconds < 0)
                return fail("no result");
            e.totals.push_back(run.handOverSeconds);
            e.runs.push_back(run.engineSeconds);
            std::printf("%5d  %-8s  %-5s  %20.2f  %12.2f\n", r + 1, qPrintable(e.engine),
                        qPrintable(e.type), run.handOverSeconds, run.engineSeconds);
            std::fflush(stdout);
        }
    }
    std::printf("\nmedians:\n  engine    type   file MB  loaded PSS MB  end of take→result s  "
                "engine run s\n");
    for (const Entry &e : entries) {
        std::printf("  %-8s  %-5s  %7.0f  %13.0f  %20.2f  %12.2f\n", qPrintable(e.engine),
                    qPrintable(e.type), static_cast<double>(QFileInfo(e.path).size()) / 1e6,
                    e.pssMb, median(e.totals), median(e.runs));
    }
    return 0;
}

} // namespace
