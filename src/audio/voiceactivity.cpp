#include "audio/voiceactivity.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesper {

namespace {

constexpr double kSilenceDbfs = -200.0;
constexpr double kLowestPitchHz = 50.0;
constexpr double kHighestPitchHz = 400.0;

/// The highest normalised autocorrelation over the pitch lags.
double periodicity(std::span<const float> window, int sampleRate)
{
    const auto minLag = static_cast<std::size_t>(sampleRate / kHighestPitchHz);
    const auto maxLag = static_cast<std::size_t>(sampleRate / kLowestPitchHz);
    double best = 0.0;
    for (std::size_t lag = minLag; lag <= maxLag && lag * 2 <= window.size(); ++lag) {
        double cross = 0.0, head = 0.0, tail = 0.0;
        for (std::size_t n = 0; n + lag < window.size(); ++n) {
            cross += static_cast<double>(window[n]) * window[n + lag];
            head += static_cast<double>(window[n]) * window[n];
            tail += static_cast<double>(window[n + lag]) * window[n + lag];
        }
        if (head > 0.0 && tail > 0.0)
            best = std::max(best, cross / std::sqrt(head * tail));
    }
    return best;
}

} // namespace

double levelDbfs(std::span<const float> samples)
{
    if (samples.empty())
        return kSilenceDbfs;
    double sum = 0.0;
    for (float s : samples)
        sum += static_cast<double>(s) * s;
    const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
    return rms > 0.0 ? std::max(kSilenceDbfs, 20.0 * std::log10(rms)) : kSilenceDbfs;
}

namespace {

/// The level of each whole frame of `samples`.
std::vector<double> frameLevels(std::span<const float> samples, std::size_t frame)
{
    const std::size_t frames = samples.size() / frame;
    std::vector<double> levels(frames);
    for (std::size_t i = 0; i < frames; ++i)
        levels[i] = levelDbfs(samples.subspan(i * frame, frame));
    return levels;
}

/// The take's noise floor (10th percentile of its frames) and the level a
/// frame must pass to be loud.
void judgeFloor(const std::vector<double> &levels, VoiceActivity &result)
{
    std::vector<double> sorted = levels;
    const auto tenth = sorted.begin() + static_cast<std::ptrdiff_t>(levels.size() / 10);
    std::nth_element(sorted.begin(), tenth, sorted.end());
    result.noiseFloorDbfs = *tenth;
    result.thresholdDbfs =
        std::max(kSpeechFloorDbfs,
                 std::min(result.noiseFloorDbfs, kNoiseFloorCeilingDbfs) + kSpeechMarginDb);
}

std::size_t framesIn(std::chrono::milliseconds span, int sampleRate)
{
    return static_cast<std::size_t>(sampleRate * span.count() / 1000);
}

} // namespace

VoiceActivity detectVoiceActivity(std::span<const float> samples, int sampleRate)
{
    VoiceActivity result;
    const auto frame = framesIn(kVoiceFrame, sampleRate);
    if (frame == 0 || samples.size() < frame)
        return result;
    const std::vector<double> levels = frameLevels(samples, frame);
    const std::size_t frames = levels.size();
    judgeFloor(levels, result);

    // The pitch of a frame is looked for over two frames (a 50 Hz period
    // needs 40 ms to show twice), and only until the take has enough voiced
    // frames: the rest only needs the loud frames' span.
    const auto enoughVoiced = static_cast<std::size_t>(kMinimumVoiced / kVoiceFrame);
    std::size_t voicedFrames = 0;
    std::size_t firstLoud = frames, lastLoud = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        if (levels[i] <= result.thresholdDbfs)
            continue;
        firstLoud = std::min(firstLoud, i);
        lastLoud = i;
        const std::size_t start = i * frame;
        const std::size_t length = std::min(2 * frame, samples.size() - start);
        if (voicedFrames < enoughVoiced &&
            periodicity(samples.subspan(start, length), sampleRate) >= kVoicedPeriodicity)
            ++voicedFrames;
    }
    result.voiced = static_cast<long long>(voicedFrames) * kVoiceFrame;
    result.hasSpeech = result.voiced >= kMinimumVoiced;
    if (!result.hasSpeech)
        return result;

    const auto kept = static_cast<std::size_t>(sampleRate * kKeptSilence.count() / 1000);
    const std::size_t loudBegin = firstLoud * frame;
    const std::size_t loudEnd = lastLoud + 1 == frames ? samples.size() : (lastLoud + 1) * frame;
    result.begin = loudBegin > kept ? loudBegin - kept : 0;
    result.end = std::min(samples.size(), loudEnd + kept);
    return result;
}

std::optional<std::size_t> findPause(std::span<const float> samples,
                                     std::chrono::milliseconds pause,
                                     std::chrono::milliseconds minimumBefore,
                                     std::chrono::milliseconds latest, int sampleRate)
{
    const auto frame = framesIn(kVoiceFrame, sampleRate);
    if (frame == 0 || samples.size() < frame)
        return std::nullopt;
    const std::vector<double> levels = frameLevels(samples, frame);
    VoiceActivity floor;
    judgeFloor(levels, floor);
    const std::size_t pauseFrames =
        std::max<std::size_t>(1, static_cast<std::size_t>(pause / kVoiceFrame));
    const std::size_t earliest = framesIn(minimumBefore, sampleRate);
    const std::size_t last = framesIn(latest, sampleRate);
    std::optional<std::size_t> cut;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        quiet = levels[i] <= floor.thresholdDbfs ? quiet + 1 : 0;
        if (quiet != pauseFrames)
            continue; // each run is judged once, when it is long enough
        const std::size_t at = (i + 1 - quiet + pauseFrames / 2) * frame;
        if (at < earliest)
            continue;
        if (at > last) {
            if (!cut)
                cut = at; // a long stretch without a pause: the first one after it
            break;
        }
        cut = at;
    }
    // The part before the last pause holds all the others: no speech there,
    // none before any of them.
    if (cut && detectVoiceActivity(samples.first(*cut), sampleRate).hasSpeech)
        return cut;
    return std::nullopt; // nothing said before the pause: no part to send yet
}

} // namespace vesper
