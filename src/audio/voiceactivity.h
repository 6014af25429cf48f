#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace vesper {

/// Frames the take is judged in.
inline constexpr std::chrono::milliseconds kVoiceFrame{20};
/// Silence kept on either side of the speech.
inline constexpr std::chrono::milliseconds kKeptSilence{300};
/// Voiced frames a take needs before it counts as speech.
inline constexpr std::chrono::milliseconds kMinimumVoiced{100};
/// No frame quieter than this is ever speech, whatever the room.
inline constexpr double kSpeechFloorDbfs = -50.0;
/// How far above the take's noise floor a frame must be.
inline constexpr double kSpeechMarginDb = 10.0;
/// The noise floor is taken no higher than this: a take that is loud from
/// start to end (a short word said without a pause) is not its own noise.
inline constexpr double kNoiseFloorCeilingDbfs = -40.0;
/// Periodicity (normalised autocorrelation over 50–400 Hz) that makes a loud
/// frame voiced: vowels are periodic, breath, coughs and clicks are not.
inline constexpr double kVoicedPeriodicity = 0.5;

/// What the voice activity detector found in one take.
struct VoiceActivity {
    bool hasSpeech = false;
    /// The samples worth transcribing, [begin, end): the loud part with up
    /// to kKeptSilence either side. Empty when there is no speech.
    std::size_t begin = 0;
    std::size_t end = 0;
    double noiseFloorDbfs = 0.0; ///< the take's own floor (10th percentile of the frames)
    double thresholdDbfs = 0.0;  ///< a frame above this is loud
    /// Voiced time found, counted up to kMinimumVoiced (no further is needed).
    std::chrono::milliseconds voiced{0};
};

/// Energy over kVoiceFrame frames against the take's noise floor, with a
/// periodicity check on the loud frames. `samples` are mono at `sampleRate`.
VoiceActivity detectVoiceActivity(std::span<const float> samples, int sampleRate = 16000);

/// Where a take may be cut in two at a pause, judged as detectVoiceActivity
/// judges a take (the same frames, floor and threshold over all `samples`):
/// the middle of the last run of at least `pause` of quiet frames whose middle
/// lies between `minimumBefore` and `latest` into the samples (or of the first
/// after `latest` when there is none), when the part before it holds speech.
/// Nothing when there is no such pause yet.
std::optional<std::size_t> findPause(std::span<const float> samples,
                                     std::chrono::milliseconds pause,
                                     std::chrono::milliseconds minimumBefore,
                                     std::chrono::milliseconds latest, int sampleRate = 16000);

/// The level of `samples` in dBFS (RMS; -200 for digital silence).
double levelDbfs(std::span<const float> samples);

} // namespace vesper
