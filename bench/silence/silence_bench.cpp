// bench_silence [--runs N] [--model PATH]
//
// A take of 2 s of room noise, then 3 s of voiced sound, then 0.5 s of room:
// whisper_full on the whole take against the take after the silence cut
// (SilenceGate::keepVoice), the two alternating, N runs each (default
// 7); prints each median. Default model: the tiny generated one; for the
// small-sized one: cmake --build build --target vesper_bench_model and
// --model build/models/test/ggml-small-text.bin. Also prints the median
// cost of the detector on a 10 s take.
#include "audio/silencegate.h"
#include "audio/voiceactivity.h"
#include "benchsupport.h"
#include "speech/engines/whisperprovider.h"

#include <whisper.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

using namespace vesper;

using vesper::bench::median;

namespace {

constexpr int kRate = 16000;

std::vector<float> take()
{
    std::mt19937 random(3);
    std::normal_distribution<float> room(0.0f, 0.001f); // -60 dBFS
    std::vector<float> samples;
    for (int i = 0; i < 2 * kRate; ++i)
        samples.push_back(room(random));
    // A vowel-like sound: 140 Hz with harmonics, a syllable rhythm.
    for (int i = 0; i < 3 * kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4.0 * t);
        double v = 0.0;
        for (int h = 1; h <= 5; ++h)
            v += std::sin(2 * std::numbers::pi * 140.0 * h * t) / h;
        samples.push_back(static_cast<float>(0.2 * envelope * v) + room(random));
    }
    for (int i = 0; i < kRate / 2; ++i)
        samples.push_back(room(random));
    return samples;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 7;
    QString model = QStringLiteral(VESPER_TEST_MODEL_DIR "/ggml-tiny-text.bin");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--model"))
            model = args[++i];
    }

    const std::vector<float> whole = take();
    std::vector<float> cut = whole;
    if (!SilenceGate::keepVoice(QStringLiteral("Whisper"), cut)) {
        std::fprintf(stderr, "the detector found no speech in the take\n");
        return 1;
    }

    whisper_context_params cparams = whisper_context_default_params();
    cparams.flash_attn = true;
    whisper_context *ctx =
        whisper_init_from_file_with_params(model.toLocal8Bit().constData(), cparams);
    if (!ctx) {
        std::fprintf(stderr, "cannot load %s\n", qPrintable(model));
        return 1;
    }
    WhisperProvider::runInference(ctx, cut); // warm-up

    std::vector<double> wholeTimes, cutTimes;
    for (int run = 0; run < runs; ++run) {
        // Alternated, so that a slower moment of the machine hits both.
        wholeTimes.push_back(WhisperProvider::runInference(ctx, whole).seconds);
        cutTimes.push_back(WhisperProvider::runInference(ctx, cut).seconds);
    }
    whisper_free(ctx);

    std::vector<double> detector;
    std::vector<float> ten(whole);
    while (ten.size() < static_cast<std::size_t>(10 * kRate))
        ten.insert(ten.end(), whole.begin(), whole.end());
    for (int run = 0; run < 21; ++run) {
        QElapsedTimer timer;
        timer.start();
        const VoiceActivity voice = detectVoiceActivity(ten);
        detector.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (!voice.hasSpeech)
            return 1;
    }

    const double w = median(wholeTimes), c = median(cutTimes);
    std::printf("model %s, %d threads, %d runs each (alternating)\n", qPrintable(model),
                WhisperProvider::inferenceThreads(), runs);
    std::printf("  whole take  %.2f s of audio: whisper_full median %.3f s\n",
                static_cast<double>(whole.size()) / kRate, w);
    std::printf("  after cut   %.2f s of audio: whisper_full median %.3f s\n",
                static_cast<double>(cut.size()) / kRate, c);
    std::printf("  saved %.3f s (%.1f %%)\n", w - c, 100.0 * (w - c) / w);
    std::printf("  detector on %.1f s of audio: median %.2f ms\n",
                static_cast<double>(ten.size()) / kRate, median(detector));
    return 0;
}
