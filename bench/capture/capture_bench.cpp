// Audio-thread cost of one captured block, and the latency of a capture start.
//
// 1. Google Benchmark: the level meter alone, and the whole per-block work the
//    capture thread does (meter, queued post of the level to the main thread,
//    hand-over to onBufferCaptured), for 1024-frame blocks at 48 kHz.
// 2. With a private PulseAudio server (when its tools are installed): French
//    speech starts playing into the virtual microphone right after
//    startCapture returns, as when the user speaks the moment the key goes
//    down; printed: time spent in startCapture, time to the first block, time
//    to the first block holding voice, and how much of the speech's start is
//    missing from the capture (should be 0 ms).
#include "audio/audiocaptureservice.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#ifdef VESPER_BENCH_WITH_PULSE
#include "support/pulseserver.h"
#endif

namespace {

using vesper::AudioBlock;
using vesper::AudioCaptureService;

AudioBlock speechLikeBlock(int channels)
{
    AudioBlock block;
    block.sampleRate = 48000;
    block.channels = channels;
    block.stride = channels;
    block.frameLength = AudioCaptureService::kBlockFrames;
    block.samples.resize(static_cast<std::size_t>(block.frameLength * channels));
    for (std::size_t i = 0; i < block.samples.size(); ++i)
        block.samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
    return block;
}

void BM_Meter(benchmark::State &state)
{
    const AudioBlock block = speechLikeBlock(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(AudioCaptureService::calculateAmplitude(block));
}
BENCHMARK(BM_Meter)->Arg(1)->Arg(2)->ArgName("channels");

// The capture thread's whole share of a block; the receiver copies the block
// as a real one (the resampler) would read it.
void BM_BlockHandling(benchmark::State &state)
{
    const AudioBlock block = speechLikeBlock(static_cast<int>(state.range(0)));
    AudioCaptureService service;
    std::vector<float> copy(block.samples.size());
    service.onBufferCaptured = [&copy](const AudioBlock &b) {
        std::copy(b.samples.begin(), b.samples.end(), copy.begin());
    };
    std::int64_t n = 0;
    for (auto _ : state) {
        service.processCapturedBlock(block);
        if (++n % 256 == 0) {
            state.PauseTiming(); // the main thread's side is not the audio thread's cost
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
    }
    QCoreApplication::processEvents();
}
BENCHMARK(BM_BlockHandling)->Arg(1)->Arg(2)->ArgName("channels");

#ifdef VESPER_BENCH_WITH_PULSE

struct Arrival {
    double ms; // since the startCapture call
    std::size_t firstFrame;
};

void measureStartLatency()
{
    using Clock = std::chrono::steady_clock;
    constexpr int kRuns = 8;
    constexpr int kRate = 48000;
    if (!vesper::test::PulseServer::isAvailable()) {
        std::printf("capture latency: skipped (PulseAudio tools not installed)\n");
        return;
    }
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("voix.wav"));
    QString error;
    if (!vesper::test::makeFrenchSpeechWav(QStringLiteral("Bonjour tout le monde."), wav, kRate,
                                           &error)) {
        std::printf("capture latency: skipped (%s)\n", qPrintable(error));
        return;
    }
    const auto reference = vesper::test::readWav(wav);
    vesper::test::PulseServer pulse;
    if (!reference || !pulse.start()) {
        std::printf("capture latency: skipped (%s)\n", qPrintable(pulse.errorString()));
        return;
    }
    pulse.useInThisProcess();
    std::size_t refOnset = 0;
    while (refOnset < reference->mono.size() && std::fabs(reference->mono[refOnset]) <= 0.02f)
        ++refOnset;

    std::vector<double> startMs, firstBlockMs, firstVoiceMs, lostMs;
    for (int run = 0; run < kRuns; ++run) {
        AudioCaptureService service;
        std::mutex mutex;
        std::vector<float> captured;
        std::vector<Arrival> arrivals;
        Clock::time_point t0;
        service.onBufferCaptured = [&](const AudioBlock &b) {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            std::lock_guard lock(mutex);
            arrivals.push_back({ms, captured.size()});
            for (int f = 0; f < b.frameLength; ++f)
                captured.push_back(b.sample(f, 0));
        };
        t0 = Clock::now();
        if (!service.startCapture()) {
            std::printf("capture latency: startCapture failed\n");
            return;
        }
        const double started = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        pulse.playWav(wav); // the user starts speaking
        pulse.waitForPlayback();
        QThread::msleep(150);
        service.stopCapture();

        std::lock_guard lock(mutex);
        std::size_t onset = 0;
        while (onset < captured.size() && std::fabs(captured[onset]) <= 0.02f)
            ++onset;
        if (arrivals.empty() || onset == captured.size()) {
            std::printf("capture latency: run %d captured no voice\n", run);
            continue;
        }
        double voiceMs = arrivals.back().ms;
        for (const Arrival &a : arrivals) {
            if (a.firstFrame + static_cast<std::size_t>(AudioCaptureService::kBlockFrames) >
                onset) {
                voiceMs = a.ms;
                break;
            }
        }
        // Which point of the speech the capture's first voice is: past the
        // speech's own onset means its start was lost.
        const std::size_t window = 4800;
        double best = -1;
        long bestStart = static_cast<long>(refOnset);
        const long from = std::max(0L, static_cast<long>(refOnset) - 2400);
        for (long r0 = from; r0 <= static_cast<long>(refOnset) + kRate / 2; ++r0) {
            if (static_cast<std::size_t>(r0) + window > reference->mono.size() ||
                onset + window > captured.size())
                break;
            double ab = 0, aa = 0, bb = 0;
            for (std::size_t i = 0; i < window; ++i) {
                const double x = reference->mono[static_cast<std::size_t>(r0) + i];
                const double y = captured[onset + i];
                ab += x * y;
                aa += x * x;
                bb += y * y;
            }
            const double c = ab / std::sqrt(aa * bb + 1e-30);
            if (c > best) {
                best = c;
                bestStart = r0;
            }
        }
        const long lostFrames = std::max(0L, bestStart - static_cast<long>(refOnset));
        startMs.push_back(started);
        firstBlockMs.push_back(arrivals.front().ms);
        firstVoiceMs.push_back(voiceMs);
        lostMs.push_back(lostFrames * 1000.0 / kRate);
    }

    const auto summary = [](const char *name, std::vector<double> v) {
        if (v.empty())
            return;
        std::sort(v.begin(), v.end());
        std::printf("  %-44s min %7.1f  median %7.1f  max %7.1f ms\n", name, v.front(),
                    v[v.size() / 2], v.back());
    };
    std::printf("capture latency, %zu runs (private PulseAudio server, 48 kHz mono virtual mic):\n",
                startMs.size());
    summary("startCapture call", startMs);
    summary("startCapture -> first block", firstBlockMs);
    summary("startCapture -> first block holding voice", firstVoiceMs);
    summary("speech start missing from the capture", lostMs);
}

#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#ifdef VESPER_BENCH_WITH_PULSE
    measureStartLatency();
#endif
    return 0;
}
