// bench_whisper [--benchmark_* flags] [--no-transcription] [--rounds N] [--model PATH]
//
// 1. Cost on the capture thread of one 1024-frame block: the resampler alone,
//    and the provider's whole processAudioBuffer (mono mix, resample, append
//    under the lock).
// 2. One dictation clip transcribed through the provider (stopTranscription
//    → result published on the main thread) against a direct whisper_full on
//    the same 16 kHz samples with the same parameters, on the "small"-sized
//    generated model (or PATH): N rounds (default 3) alternating the two, each
//    run in a process of its own (as the application runs one inference
//    thread) after one unmeasured run. Prints each round, the medians with
//    their spread, and the ratio of the medians.
// 3. whisper_full against thread count.
#include "modelgen.h"
#include "audio/audioconverter.h"
#include "speech/engines/whisperprovider.h"

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

using namespace vesper;

namespace {

constexpr int kBlockFrames = 1024;
constexpr double kClipSeconds = 5.0;
constexpr int kDefaultRounds = 3;

AudioBlock makeBlock(double rate, int channels, long long offset)
{
    AudioBlock block;
    block.sampleRate = rate;
    block.channels = channels;
    block.frameLength = kBlockFrames;
    block.stride = channels;
    block.samples.resize(static_cast<std::size_t>(kBlockFrames * channels));
    for (int f = 0; f < kBlockFrames; ++f) {
        const double t = static_cast<double>(offset + f) / rate;
        const float v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                                           0.1 * std::sin(2 * std::numbers::pi * 1870.0 * t));
        for (int c = 0; c < channels; ++c)
            block.samples[static_cast<std::size_t>(f * channels + c)] = v;
    }
    return block;
}

void BM_ResampleBlock(benchmark::State &state)
{
    const double rate = static_cast<double>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    const AudioBlock block = makeBlock(rate, channels, 0);
    auto converter = AudioConverter::create(rate);
    std::vector<float> out;
    out.reserve(1 << 20);
    for (auto _ : state) {
        converter->process(block, out);
        if (out.size() > (1u << 19))
            out.clear();
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ResampleBlock)->Args({48000, 1})->Args({48000, 2})->Args({44100, 2});

std::unique_ptr<WhisperProvider> &tinyProvider()
{
    static std::unique_ptr<WhisperProvider> provider =
        WhisperProvider::withModel(QStringLiteral(VESPER_TEST_MODEL_DIR "/ggml-tiny-silent.bin"));
    return provider;
}

void BM_ProcessAudioBuffer(benchmark::State &state)
{
    const double rate = static_cast<double>(state.range(0));
    const int channels = static_cast<int>(state.range(1));
    auto &provider = tinyProvider();
    if (!provider || !provider->isLoaded()) {
        state.SkipWithError("tiny test model missing: build the vesper_test_models target");
        return;
    }
    const AudioBlock block = makeBlock(rate, channels, 0);
    (void)provider->startTranscription(QStringLiteral("fr"));
    long long blocks = 0;
    for (auto _ : state) {
        provider->processAudioBuffer(block);
        if (++blocks % 20000 == 0) // keep the session buffer bounded (~7 min of audio)
            (void)provider->startTranscription(QStringLiteral("fr"));
    }
    provider->reset();
}
BENCHMARK(BM_ProcessAudioBuffer)->Args({48000, 1})->Args({48000, 2})->Args({44100, 2});

QString smallModelPath()
{
    const QString path = QStringLiteral(VESPER_TEST_MODEL_DIR "/ggml-small-text.bin");
    if (QFileInfo(path).isFile())
        return path;
    std::printf("Generating the small-sized model at %s (~488 MB)…\n", qPrintable(path));
    modelgen::Spec spec;
    spec.shape = modelgen::Shape::small();
    spec.behaviour = modelgen::Behaviour::Text;
    std::string error;
    if (!modelgen::generateModel(spec, path.toStdString(), &error)) {
        std::fprintf(stderr, "bench_whisper: %s\n", error.c_str());
        return {};
    }
    return path;
}

struct Spread {
    double median = 0.0, min = 0.0, max = 0.0;
};

Spread spreadOf(std::vector<double> runs)
{
    std::sort(runs.begin(), runs.end());
    const std::size_t n = runs.size();
    const double median = n % 2 ? runs[n / 2] : (runs[n / 2 - 1] + runs[n / 2]) / 2.0;
    return {median, runs.front(), runs.back()};
}

// The clip as the capture delivers it: 48 kHz stereo blocks.
std::vector<AudioBlock> clipBlocks()
{
    std::vector<AudioBlock> blocks;
    const int count = static_cast<int>(kClipSeconds * 48000.0) / kBlockFrames;
    for (int i = 0; i < count; ++i)
        blocks.push_back(makeBlock(48000, 2, static_cast<long long>(i) * kBlockFrames));
    return blocks;
}

// The same clip converted as the provider converts it.
std::vector<float> clipSamples(const std::vector<AudioBlock> &blocks)
{
    auto converter = AudioConverter::create(48000);
    std::vector<float> samples;
    for (const AudioBlock &block : blocks)
        converter->process(block, samples);
    converter->drain(samples);
    return samples;
}

whisper_context *directContext(const QString &model)
{
    whisper_context_params cparams = whisper_context_default_params();
    cparams.use_gpu = true;
    cparams.flash_attn = true;
    return whisper_init_from_file_with_params(model.toLocal8Bit().constData(), cparams);
}

constexpr const char *kChildResult = "bench_whisper_result";

// One side of the comparison in a process of its own, as the application
// runs it: one unmeasured transcription, then one measured. Prints
// "bench_whisper_result <seconds> <text>".
int runChild(const QString &kind, const QString &model)
{
    const std::vector<AudioBlock> blocks = clipBlocks();
    QElapsedTimer timer;
    double seconds = 0.0;
    QString text;
    if (kind == QLatin1String("provider")) {
        // Ours: a whole session; the clock runs from stopTranscription to the
        // result on the main thread.
        auto provider = WhisperProvider::withModel(model);
        if (!provider->isLoaded())
            return 1;
        std::optional<TranscriptionResult> result;
        QEventLoop loop;
        auto subscription = provider->resultPublisher().subscribe(
            [&result, &loop](const std::optional<TranscriptionResult> &r) {
                result = r;
                loop.quit();
            });
        for (int run = 0; run < 2; ++run) {
            result.reset();
            (void)provider->startTranscription(QStringLiteral("fr"));
            for (const AudioBlock &block : blocks)
                provider->processAudioBuffer(block);
            timer.start();
            provider->stopTranscription();
            // Sleep in the event loop as the application does: a polling
            // loop here would take a core from the inference threads.
            if (!result)
                loop.exec();
            seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        }
        text = result->text;
    } else {
        // Direct: the same conversion, then whisper_full with the same
        // parameters, on the main thread.
        const std::vector<float> samples = clipSamples(blocks);
        whisper_context *ctx = directContext(model);
        if (!ctx)
            return 1;
        const whisper_full_params params =
            WhisperProvider::fullParams("fr", WhisperProvider::kFrenchPrompt);
        for (int run = 0; run < 2; ++run) {
            timer.start();
            if (whisper_full(ctx, params, samples.data(), static_cast<int>(samples.size())) != 0)
                return 1;
            seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        }
        whisper_free(ctx);
    }
    std::printf("%s %.6f %s\n", kChildResult, seconds, qPrintable(text));
    return 0;
}

std::optional<std::pair<double, QString>> runInChild(const QString &kind, const QString &model)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), kind, QStringLiteral("--model"), model});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return std::nullopt;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith(kChildResult))
            continue;
        const QString rest = QString::fromUtf8(line.mid(qstrlen(kChildResult) + 1));
        return std::make_pair(rest.section(QLatin1Char(' '), 0, 0).toDouble(),
                              rest.section(QLatin1Char(' '), 1));
    }
    return std::nullopt;
}

int compareTranscription(int rounds, QString model)
{
    if (model.isEmpty())
        model = smallModelPath();
    if (model.isEmpty())
        return 1;

    // Each side runs in a process of its own, as the application does: two
    // sets of ggml's OpenMP threads in one process slow each other down
    // (measured here: the one made first ran 1.5 to 10 times slower), which
    // says nothing about either.
    std::printf("\nProvider against direct whisper_full, %d alternated rounds, each run in a "
                "process of its own after one unmeasured run:\n",
                rounds);
    std::vector<double> ours, direct;
    QString text;
    for (int round = 0; round < rounds; ++round) {
        const bool providerFirst = round % 2 == 0;
        for (int side = 0; side < 2; ++side) {
            const bool isProvider = (side == 0) == providerFirst;
            const auto r = runInChild(
                isProvider ? QStringLiteral("provider") : QStringLiteral("direct"), model);
            if (!r)
                return 1;
            (isProvider ? ours : direct).push_back(r->first);
            if (isProvider)
                text = r->second;
        }
        std::printf("  round %d: provider %.3f s, direct %.3f s\n", round + 1, ours.back(),
                    direct.back());
        std::fflush(stdout);
    }

    const std::vector<float> samples = clipSamples(clipBlocks());
    whisper_context *ctx = directContext(model);
    if (!ctx)
        return 1;
    const whisper_full_params params =
        WhisperProvider::fullParams("fr", WhisperProvider::kFrenchPrompt);
    QElapsedTimer timer;

    // Time against thread count, the counts alternated over the rounds,
    // after one unmeasured run.
    whisper_full(ctx, params, samples.data(), static_cast<int>(samples.size()));
    const int maxThreads = std::max(WhisperProvider::inferenceThreads(),
                                    static_cast<int>(std::thread::hardware_concurrency()));
    std::vector<std::vector<double>> byThreads(static_cast<std::size_t>(maxThreads));
    for (int round = 0; round < rounds; ++round) {
        for (int n = 1; n <= maxThreads; ++n) {
            whisper_full_params p = params;
            p.n_threads = n;
            timer.restart();
            whisper_full(ctx, p, samples.data(), static_cast<int>(samples.size()));
            byThreads[static_cast<std::size_t>(n - 1)].push_back(
                static_cast<double>(timer.nsecsElapsed()) / 1e9);
        }
    }
    whisper_free(ctx);
    std::printf("\nwhisper_full against thread count (median of %d alternated rounds; the provider "
                "uses %d):\n",
                rounds, WhisperProvider::inferenceThreads());
    for (int n = 1; n <= maxThreads; ++n) {
        const Spread s = spreadOf(byThreads[static_cast<std::size_t>(n - 1)]);
        std::printf("  %d thread(s): %.3f s (min %.3f, max %.3f)\n", n, s.median, s.min, s.max);
    }

    const Spread o = spreadOf(ours);
    const Spread d = spreadOf(direct);
    std::printf("\nTranscription of a %.1f s clip (%zu samples at 16 kHz), %s, %d threads, "
                "median of %d rounds\n",
                kClipSeconds, samples.size(), qPrintable(QFileInfo(model).fileName()),
                WhisperProvider::inferenceThreads(), rounds);
    std::printf("  provider (stop -> result on main thread): %.3f s (min %.3f, max %.3f)  text "
                "\"%s\"\n",
                o.median, o.min, o.max, qPrintable(text));
    std::printf("  direct whisper_full:                      %.3f s (min %.3f, max %.3f)\n",
                d.median, d.min, d.max);
    std::printf("  ratio provider / direct (medians):        %.3f\n", o.median / d.median);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool transcription = true;
    int rounds = kDefaultRounds;
    QString model; // the small-sized generated one unless --model
    QString child; // "provider" or "direct": one side of the comparison
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-transcription") == 0)
            transcription = false;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--model") == 0 && i + 1 < argc)
            model = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--child") == 0 && i + 1 < argc)
            child = QString::fromLocal8Bit(argv[++i]);
        else
            args.push_back(argv[i]);
    }
    if (!child.isEmpty())
        return runChild(child, model);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tinyProvider().reset();
    return transcription ? compareTranscription(rounds, model) : 0;
}
