/*
 * Shared helpers for the benchmarks: a median over a copied vector, this process's PSS read from
 * the kernel's rollup file, a synthetic 16 kHz tone, and one timed take through a speech provider.
 * endOfTakeToText subscribes to results before starting the session. It then feeds blocks either
 * in a tight loop or from a timer on a local event loop, stops the transcription, and waits in
 * that same loop for a final result. Both the feed timer and the result callback quit that one
 * loop.
 */
#include "benchsupport.h"

#include "speech/speechprovider.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace vesper::bench {

namespace {
// Sample rate of every block fed to the provider and of voicedSamples.
constexpr int kRate = 16000;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Worked cases: {3, 1, 2} sorts to {1, 2, 3} and gives 2; {4, 1, 3, 2} gives (2 + 3) / 2 =
    // 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double ownPssMb()
{
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0.0;
    // The rollup's Pss value is in kB, so "Pss: 2048 kB" yields 2048 / 1024 = 2 MB; a file without
    // that line gives 0.
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0.0;
}

float voicedSample(double seconds)
{
    // A 0.3-amplitude 180 Hz carrier times an envelope between 0.2 and 1.0 (0.6 ± 0.4, varying at
    // 7 rad/s), so samples stay within ±0.3.
    return static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 180 * seconds) *
                              (0.6 + 0.4 * std::sin(7 * seconds)));
}

std::vector<float> voicedSamples(double seconds)
{
    // The count truncates: 1.5 s gives 24000 samples, and a duration under one sample period gives
    // none.
    std::vector<float> samples(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = voicedSample(static_cast<double>(i) / kRate);
    return samples;
}

double endOfTakeToText(SpeechProvider &provider, const std::vector<float> &samples, TakeFeed feed,
                       std::chrono::milliseconds limit)
{
    std::optional<TranscriptionResult> result;
    QEventLoop loop;
    auto subscription = provider.resultPublisher().subscribe(
        [&result, &loop](const std::optional<TranscriptionResult> &r) {
            // Partial results are ignored; only a final one is kept and ends the wait.
            if (r && r->isFinal) {
                result = r;
                loop.quit();
            }
        });
    result.reset(); // the subscription gave the last take's at once
    // A session that fails to start reports -1, the same value as a timeout.
    if (!provider.startTranscription(QStringLiteral("fr-FR")))
        return -1.0;
    std::size_t at = 0;
    auto feedBlock = [&] {
        AudioBlock block;
        block.sampleRate = kRate;
        block.channels = 1;
        block.stride = 1;
        // The last block holds only what remains: 24000 samples in 1024-frame blocks make 23 full
        // blocks and one of 448.
        const std::size_t n =
            std::min(static_cast<std::size_t>(feed.blockFrames), samples.size() - at);
        block.frameLength = static_cast<int>(n);
        block.samples.assign(samples.begin() + static_cast<std::ptrdiff_t>(at),
                             samples.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        provider.processAudioBuffer(block);
    };
    // With a zero interval every block is pushed synchronously before stopTranscription, without
    // entering the event loop.
    if (feed.interval.count() == 0) {
        while (at < samples.size())
            feedBlock();
    } else {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(feed.interval);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // Once every sample is fed, the timer stops and quits the loop, so timing starts only
            // after the last block.
            if (at >= samples.size()) {
                timer.stop();
                loop.quit();
                return;
            }
            feedBlock();
        });
        timer.start();
        loop.exec();
    }
    // The clock starts before stopTranscription, so the stop call's own cost is part of the
    // measured time.
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    provider.stopTranscription();
    if (!result) {
        // The single shot caps the wait at limit; the subscriber quits the loop sooner when a
        // final result arrives.
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Nanoseconds to seconds; no result within the limit gives -1.
    return result ? static_cast<double>(sinceEnd.nsecsElapsed()) / 1e9 : -1.0;
}

} // namespace vesper::bench
